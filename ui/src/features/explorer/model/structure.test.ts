import { describe, expect, it } from 'vitest';
import { ORDERS } from '../testing/catalogFixture';
import { columnDefault, keyRows, objectViews, structureSections } from './structure';

describe('structure sections', () => {
  it('lists Columns always and every other section only with entries', () => {
    expect(structureSections(ORDERS).map((s) => [s.label, s.count])).toEqual([
      ['Columns', 4],
      ['Keys', 1],
      ['Foreign keys', 1],
      ['Indexes', 2],
      ['Checks', 1],
    ]);
    const bare = { ...ORDERS, columns: [], primaryKey: null, foreignKeys: [], indexes: [], checks: [] };
    expect(structureSections(bare).map((s) => [s.label, s.count])).toEqual([['Columns', 0]]);
    const unique = { ...bare, uniqueConstraints: [{ name: 'u1', columns: ['a', 'b'] }] };
    expect(structureSections({ ...unique, primaryKey: ORDERS.primaryKey }).find((s) => s.key === 'keys')?.count).toBe(2);
    expect(keyRows({ ...unique, primaryKey: ORDERS.primaryKey })).toEqual([
      { kind: 'Primary', name: 'orders_pkey', columns: 'id' },
      { kind: 'Unique', name: 'u1', columns: 'a, b' },
    ]);
  });

  it('shows a generated column’s expression, an identity’s kind, else the default', () => {
    const [id, , total, cents] = ORDERS.columns;
    expect([columnDefault(id), columnDefault(total), columnDefault(cents), columnDefault({ ...cents, default: 'ignored' })]).toEqual([
      'IDENTITY (always)',
      '0',
      'GENERATED ((total * 100))',
      'GENERATED ((total * 100))',
    ]);
  });
});

describe('object views', () => {
  it.each([
    ['table', true, ['Data', 'Structure', 'DDL']],
    ['view', true, ['Data', 'Structure', 'DDL']],
    ['materialized_view', false, ['Structure', 'DDL']],
    ['function', true, ['DDL']],
    ['extension', true, ['DDL']],
  ])('%s (data editor %s)', (kind, data, views) => expect(objectViews(kind as string, data as boolean)).toEqual(views));
});
