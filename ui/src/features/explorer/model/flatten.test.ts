import { describe, expect, it } from 'vitest';
import type { DbConsole } from '@/features/database';
import { dataSource } from '../testing/catalogFixture';
import { flattenTree } from './flatten';
import { consolesGroupId, dsNodeId, type ExplorerNode } from './nodes';

const main = dataSource('m', 'main');
const other = dataSource('o', 'orders db');
const node = (id: string, label: string, hasChildren = true): ExplorerNode => ({ id, label, type: 'schema', dsId: 'm', accountId: 'acc', hasChildren });
const consoleOf = (id: string, name: string): DbConsole => ({ id, dsId: 'm', accountId: 'acc', database: 'app', searchPath: null, name, content: '', sortOrder: 0, createdAt: 0, updatedAt: 0 });

const children = {
  [dsNodeId('m')]: [node('s1', 'public'), node('s2', 'sales')],
  s1: [node('g1', 'Tables')],
  g1: [node('t1', 'orders', false), node('t2', 'customers', false)],
};
const shape = (rows: ReturnType<typeof flattenTree>) => rows.map((r) => `${'  '.repeat(r.depth)}${r.label}`);

describe('flattenTree', () => {
  const consoles = [consoleOf('c2', 'weekly'), consoleOf('c1', 'Audit')];
  const all = new Set([dsNodeId('m'), 's1', 'g1', consolesGroupId('m')]);

  it('walks the expanded nodes level by level and ends each data source with its consoles, by name', () => {
    expect(shape(flattenTree({ dataSources: [main, other], consoles, childrenByNodeId: children, expandedIds: all, filter: '' }))).toEqual([
      'main',
      '  public',
      '    Tables',
      '      orders',
      '      customers',
      '  sales',
      '  Consoles',
      '    Audit',
      '    weekly',
      'orders db',
    ]);
    expect(shape(flattenTree({ dataSources: [main], consoles, childrenByNodeId: children, expandedIds: new Set([dsNodeId('m')]), filter: '' }))).toEqual(['main', '  public', '  sales', '  Consoles']);
  });

  it('filters every level by its own label, so a parent that does not match hides what is under it', () => {
    expect(shape(flattenTree({ dataSources: [main, other], consoles, childrenByNodeId: children, expandedIds: all, filter: ' ord ' }))).toEqual(['orders db']);
    // Consoles are never filtered.
    expect(shape(flattenTree({ dataSources: [main], consoles, childrenByNodeId: children, expandedIds: all, filter: 'MAIN' }))).toEqual(['main', '  Consoles', '    Audit', '    weekly']);
  });
});
