import { beforeEach, describe, expect, it } from 'vitest';
import {
  EMPTY_PENDING,
  cellChangeState,
  changeRequests,
  identityOfRowKey,
  hasAnyPending,
  isRowDeleted,
  loadedRowKey,
  newRowKey,
  pendingCount,
  pendingReducer,
  pendingRowKeys,
  type PendingAction,
  type PendingChanges,
} from './pendingChanges';
import { formatOrderBy, parseOrderBy, recentTexts, rememberText } from './tablePageTexts';

const run = (actions: PendingAction[], from: PendingChanges = EMPTY_PENDING) => actions.reduce(pendingReducer, from);
const row1 = loadedRowKey({ id: 1 });
const row2 = loadedRowKey({ id: 2 });

describe('pending row edits', () => {
  it('keys a loaded row by its identity, whatever the column order', () => {
    expect(loadedRowKey({ b: 'x', a: 1 })).toBe(loadedRowKey({ a: 1, b: 'x' }));
    expect(loadedRowKey({ a: null, b: true })).toBe('[["a",null],["b","true"]]');
  });

  it('never changes the value it is given', () => {
    const before = run([{ type: 'editCell', rowKey: row1, column: 'name', value: 'a' }]);
    const copy = JSON.stringify(before);
    pendingReducer(before, { type: 'deleteRows', rowKeys: [row1] });
    pendingReducer(before, { type: 'revertAll' });
    expect(JSON.stringify(before)).toBe(copy);
  });

  it('drops a deleted new row entirely, and keeps a deleted loaded row edits for its undelete', () => {
    const p = run([
      { type: 'addRow', tempId: 'n1' },
      { type: 'editCell', rowKey: newRowKey('n1'), column: 'name', value: 'x' },
      { type: 'editCell', rowKey: row1, column: 'name', value: 'y' },
      { type: 'deleteRows', rowKeys: [newRowKey('n1'), row1] },
    ]);
    expect(p.insertOrder).toEqual([]);
    expect(p.inserts).toEqual({});
    expect(isRowDeleted(p, row1)).toBe(true);
    const back = pendingReducer(p, { type: 'undeleteRows', rowKeys: [row1] });
    expect(cellChangeState(back, row1, 'name')).toBe('edited');
  });

  it('sets DEFAULT only on new rows', () => {
    const p = run([
      { type: 'addRow', tempId: 'n1' },
      { type: 'setDefault', rowKey: newRowKey('n1'), column: 'id' },
      { type: 'setDefault', rowKey: row1, column: 'id' },
    ]);
    expect(p.inserts.n1).toEqual({ id: { kind: 'default' } });
    expect(p.edits).toEqual({});
  });

  it('counts rows, and reverting the last cell of a row removes the row', () => {
    let p = run([
      { type: 'editCell', rowKey: row1, column: 'a', value: '1' },
      { type: 'setNull', rowKey: row2, column: 'b' },
      { type: 'addRow', tempId: 'n1' },
      { type: 'addRow', tempId: 'n1' },
    ]);
    expect(pendingCount(p)).toBe(3);
    p = pendingReducer(p, { type: 'revertCell', rowKey: row1, column: 'a' });
    expect(pendingCount(p)).toBe(2);
    expect(row1 in p.edits).toBe(false);
    p = run([{ type: 'revertRow', rowKey: row2 }, { type: 'revertRow', rowKey: newRowKey('n1') }], p);
    expect(hasAnyPending(p)).toBe(false);
  });

  it('asks deletes first, then updates of rows not deleted, then inserts in the order added', () => {
    const p = run([
      { type: 'addRow', tempId: 'n2' },
      { type: 'addRow', tempId: 'n1' },
      { type: 'editCell', rowKey: row1, column: 'a', value: '1' },
      { type: 'editCell', rowKey: row2, column: 'a', value: '2' },
      { type: 'deleteRows', rowKeys: [row2] },
    ]);
    const identity = (key: string) => (key === row1 ? { id: '1' } : key === row2 ? { id: '2' } : null);
    expect(changeRequests(p, identity)).toEqual([
      { kind: 'delete', identity: { id: '2' } },
      { kind: 'update', identity: { id: '1' }, set: { a: { kind: 'value', value: '1' } } },
      { kind: 'insert', values: {} },
      { kind: 'insert', values: {} },
    ]);
    expect(pendingRowKeys(p)).toEqual([row2, row1, newRowKey('n2'), newRowKey('n1')]);
  });

  it('sends the edits of rows on other pages with the identity their keys hold, as text', () => {
    const big = loadedRowKey({ id: '9007199254740993', tenant: null });
    const p = run([
      { type: 'editCell', rowKey: big, column: 'a', value: 'x' },
      { type: 'deleteRows', rowKeys: [row1] },
    ]);
    // Neither row is on the page now loaded.
    expect(changeRequests(p, () => null)).toEqual([
      { kind: 'delete', identity: { id: '1' } },
      { kind: 'update', identity: { id: '9007199254740993', tenant: null }, set: { a: { kind: 'value', value: 'x' } } },
    ]);
    expect(identityOfRowKey(newRowKey('n1'))).toBeNull();
    expect(identityOfRowKey('["unknown"]')).toBeNull();
  });

  it('submits nothing when a row cannot be identified', () => {
    const p = run([
      { type: 'editCell', rowKey: row1, column: 'a', value: '1' },
      { type: 'editCell', rowKey: '["unknown"]', column: 'a', value: '3' },
    ]);
    expect(() => changeRequests(p)).toThrow('nothing was applied');
  });
});

describe('the table editor texts', () => {
  beforeEach(() => localStorage.clear());

  it('keeps ten texts per table, newest first, without repeats', () => {
    for (let i = 1; i <= 11; i++) rememberText('ds', 'public', 'users', 'filter', ` id = ${i} `);
    rememberText('ds', 'public', 'users', 'filter', 'id = 5');
    rememberText('ds', 'public', 'users', 'filter', '   ');
    const list = recentTexts('ds', 'public', 'users', 'filter');
    expect(list).toHaveLength(10);
    expect(list[0]).toBe('id = 5');
    expect(list).not.toContain('id = 1');
    expect(recentTexts('ds', 'public', 'users', 'orderBy')).toEqual([]);
    localStorage.setItem('brevane-db-recent-orderBy:ds:public.users', '{bad');
    expect(recentTexts('ds', 'public', 'users', 'orderBy')).toEqual([]);
  });

  it.each([
    ['"Created" desc', { column: 'Created', direction: 'desc' }],
    ['  name  ', { column: 'name', direction: 'asc' }],
    ['name ASC', { column: 'name', direction: 'asc' }],
    ['Name', { column: 'name', direction: 'asc' }],
    ['"a""b" DESC', { column: 'a"b', direction: 'desc' }],
    ['"two words"', { column: 'two words', direction: 'asc' }],
    ['a, b', null],
    ['1', null],
    ['name sideways', null],
  ])('parseOrderBy(%j)', (text, want) => {
    expect(parseOrderBy(text)).toEqual(want);
  });

  it('writes an order back as text', () => {
    expect([formatOrderBy(null), formatOrderBy({ column: 'a', direction: 'asc' }), formatOrderBy({ column: 'a', direction: 'desc' })]).toEqual(['', 'a', 'a DESC']);
  });
});
