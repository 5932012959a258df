import { describe, expect, it } from 'vitest';
import { EMPTY_PENDING, loadedRowKey, newRowKey, pendingReducer, type EditColumn, type PendingAction, type TablePage } from '@/features/database';
import {
  boxSuggestions,
  buildEditRequest,
  orderByText,
  previewText,
  rangeText,
  readOnlyReason,
  sortMark,
  totalText,
} from './tableEditorModel';

const col = (name: string, typeName = 'text'): EditColumn => ({ name, typeOid: 25, typeName, formatType: typeName, nullable: true, castAsText: false, enumValues: null, hasDefault: false });
const page: TablePage = {
  columns: [col('id', 'int4'), col('name')],
  rows: [
    [1, 'Ann'],
    [2, 'Bob'],
    [3, 'Cy'],
  ],
  rowIdentity: { kind: 'primary_key', columns: ['id'] },
};
const key = (id: number) => loadedRowKey({ id });
const run = (actions: PendingAction[]) => actions.reduce(pendingReducer, EMPTY_PENDING);

describe('table editor: editability', () => {
  it.each([
    [true, 'table', 'primary_key', 'data source'],
    [false, 'view', 'none', 'view'],
    [false, 'materialized_view', 'primary_key', 'view'],
    [false, 'table', 'none', 'no PK'],
    [false, 'table', 'unique_index', null],
  ] as const)('read-only %s, kind %s, identity %s gives %s', (ro, kind, identity, reason) => {
    expect(readOnlyReason(ro, kind, { kind: identity, columns: identity === 'none' ? [] : ['id'] })).toBe(reason);
  });

  it('is read-only without a page yet', () => {
    expect(readOnlyReason(false, 'table', null)).toBe('no PK');
  });
});

describe('table editor: the edit request', () => {
  it('sends deletes in the order marked, updates of rows not deleted, then inserts, with identities as text', () => {
    const p = run([
      { type: 'editCell', rowKey: key(1), column: 'name', value: 'Anna' },
      { type: 'editCell', rowKey: key(2), column: 'name', value: 'x' },
      { type: 'deleteRows', rowKeys: [key(3), key(2)] },
      { type: 'addRow', tempId: 'n1' },
    ]);
    const { request, rowKeys } = buildEditRequest('public', 't', page, p);
    expect(request).toEqual({
      schema: 'public',
      table: 't',
      identityColumns: ['id'],
      changes: [
        { kind: 'delete', identity: { id: '3' } },
        { kind: 'delete', identity: { id: '2' } },
        { kind: 'update', identity: { id: '1' }, set: { name: { kind: 'value', value: 'Anna' } } },
        { kind: 'insert', values: {} },
      ],
    });
    expect(rowKeys).toEqual([key(3), key(2), key(1), newRowKey('n1')]);
  });

  it('keeps edits of rows that are not on the loaded page, named by their key', () => {
    const p = run([{ type: 'editCell', rowKey: key(77), column: 'name', value: null }]);
    expect(buildEditRequest('s', 't', page, p).request.changes).toEqual([{ kind: 'update', identity: { id: '77' }, set: { name: { kind: 'value', value: null } } }]);
  });

  it('writes identity values as text, null as null, whatever the composite key order', () => {
    const p2: TablePage = { columns: [col('b', 'bool'), col('a', 'int4'), col('c')], rows: [[true, 5, null]], rowIdentity: { kind: 'unique_index', columns: ['b', 'a', 'c'] } };
    const k = loadedRowKey({ a: 5, b: true, c: null });
    const { request } = buildEditRequest('s', 't', p2, run([{ type: 'deleteRows', rowKeys: [k] }]));
    expect(request.changes).toEqual([{ kind: 'delete', identity: { a: '5', b: 'true', c: null } }]);
  });

  it('sends an array column’s JSON text in the server’s array form, and other texts as typed', () => {
    const p3: TablePage = {
      columns: [col('tags', '_text'), col('doc', 'jsonb'), col('note')],
      rows: [[['a b', 'c'], [1], '[x]']],
      rowIdentity: { kind: 'primary_key', columns: ['tags'] },
    };
    const k = loadedRowKey({ tags: ['a b', 'c'] });
    const p = run([
      { type: 'editCell', rowKey: k, column: 'tags', value: '["Trailers","Deleted \\"Scenes\\""]' },
      { type: 'editCell', rowKey: k, column: 'doc', value: '[1,2]' },
      { type: 'editCell', rowKey: k, column: 'note', value: '["kept"]' },
      { type: 'addRow', tempId: 'n1' },
      { type: 'editCell', rowKey: newRowKey('n1'), column: 'tags', value: '{typed,by,hand}' },
    ]);
    expect(buildEditRequest('s', 't', p3, p).request.changes).toEqual([
      {
        kind: 'update',
        identity: { tags: '{"a b","c"}' },
        set: { tags: { kind: 'value', value: '{"Trailers","Deleted \\"Scenes\\""}' }, doc: { kind: 'value', value: '[1,2]' }, note: { kind: 'value', value: '["kept"]' } },
      },
      { kind: 'insert', values: { tags: { kind: 'value', value: '{typed,by,hand}' } } },
    ]);
  });
});

describe('table editor: ORDER BY and sort marks', () => {
  it.each([
    [{ column: 'id', direction: 'asc' }, '"id"'],
    [{ column: 'id', direction: 'desc' }, '"id" DESC'],
    [{ column: 'user', direction: 'asc' }, '"user"'],
    [{ column: 'order', direction: 'desc' }, '"order" DESC'],
    [{ column: 'UserId', direction: 'asc' }, '"UserId"'],
    [{ column: 'a"b', direction: 'desc' }, '"a""b" DESC'],
    [{ column: '1st', direction: 'asc' }, '"1st"'],
    [null, ''],
  ] as const)('a header sort %j is written %s', (sort, text) => {
    expect(orderByText(sort)).toBe(text);
  });

  it('marks only a single column', () => {
    expect(sortMark('id DESC')).toEqual({ column: 'id', direction: 'desc' });
    expect(sortMark('"UserId"')).toEqual({ column: 'UserId', direction: 'asc' });
    expect(sortMark('lower(name)')).toBeNull();
    expect(sortMark('a, b')).toBeNull();
    for (const column of ['UserId', 'user', 'a"b', 'two words'])
      expect(sortMark(orderByText({ column, direction: 'desc' }))).toEqual({ column, direction: 'desc' });
  });
});

describe('table editor: texts', () => {
  it('gives the range with the total it knows', () => {
    expect(rangeText(0, 100, 0, null)).toBe('0–0');
    expect(rangeText(2, 500, 499, null)).toBe('1001–1499');
    expect(rangeText(0, 100, 100, totalText({ counting: false, exact: 1234, estimate: 9 }))).toBe(`1–100 of ${(1234).toLocaleString()}`);
    expect(totalText({ counting: true, exact: null, estimate: 5 })).toBe('…');
    expect(totalText({ counting: false, exact: null, estimate: 0 })).toBeNull();
    expect(totalText({ counting: false, exact: null, estimate: 40 })).toBe('~40');
  });

  it('joins the preview statements with a final semicolon', () => {
    expect(previewText([])).toBe('');
    expect(previewText(['DELETE a', 'UPDATE b'])).toBe('DELETE a;\n\nUPDATE b;');
  });

  it('suggests recent texts first, then columns, each once', () => {
    expect(boxSuggestions(['id > 3', 'name'], ['id', 'name'])).toEqual(['id > 3', 'name', 'id']);
  });
});
