import { describe, expect, it } from 'vitest';
import { dataSource } from '../testing/catalogFixture';
import { flattenTree } from './flatten';
import { arrowMove, typeAheadMatch } from './keyboard';
import { dsNodeId, type ExplorerNode } from './nodes';

const ds = dataSource('m', 'main');
const n = (id: string, label: string, hasChildren: boolean): ExplorerNode => ({ id, label, type: 'schema', dsId: 'm', accountId: 'acc', hasChildren });
const rows = flattenTree({
  dataSources: [ds],
  consoles: [],
  childrenByNodeId: { [dsNodeId('m')]: [n('a', 'public', true), n('b', 'users', true), n('c', 'usage', false)], a: [n('a1', 'Tables', true)] },
  expandedIds: new Set([dsNodeId('m'), 'a']),
  filter: '',
});
// main, public, Tables, users, usage, Consoles
const labels = rows.map((r) => r.label);

describe('arrow keys', () => {
  it.each([
    ['ArrowDown', -1, { kind: 'focus', index: 0 }],
    ['ArrowUp', -1, { kind: 'focus', index: 0 }],
    ['ArrowDown', 5, { kind: 'focus', index: 5 }],
    ['ArrowUp', 0, { kind: 'focus', index: 0 }],
    ['ArrowRight', 1, { kind: 'focus', index: 2 }],
    ['ArrowRight', 2, { kind: 'toggle', index: 2 }],
    ['ArrowRight', 4, null],
    ['ArrowLeft', 1, { kind: 'toggle', index: 1 }],
    ['ArrowLeft', 2, { kind: 'focus', index: 1 }],
    ['ArrowLeft', 4, { kind: 'focus', index: 0 }],
    ['ArrowLeft', 0, { kind: 'toggle', index: 0 }],
  ])('%s on row %i', (key, at, move) => {
    expect(arrowMove(rows, at, key)).toEqual(move);
  });
});

describe('type-ahead', () => {
  it('finds the next row after the focused one whose label starts with the text, wrapping round', () => {
    expect(labels).toEqual(['main', 'public', 'Tables', 'users', 'usage', 'Consoles']);
    expect(typeAheadMatch(rows, -1, 'u')).toBe(3);
    expect(typeAheadMatch(rows, 3, 'us')).toBe(4);
    expect(typeAheadMatch(rows, 4, 'US')).toBe(3);
    expect(typeAheadMatch(rows, 1, 'x')).toBe(-1);
  });
});
