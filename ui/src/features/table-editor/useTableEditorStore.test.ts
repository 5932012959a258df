import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadedRowKey, newRowKey, recentTexts, type ApplyChangesRequest, type ApplyResult, type EditColumn, type TablePage, type TablePageRequest } from '@/features/database';
import { createTableEditorStore, type TableEditorDeps, type TableEditorInput } from './useTableEditorStore';

const col = (name: string, typeName = 'text'): EditColumn => ({ name, typeOid: 0, typeName, formatType: typeName, nullable: true, castAsText: false, enumValues: null, hasDefault: false });
const COLUMNS = [col('id', 'int4'), col('name')];
const TABLE_ROWS = Array.from({ length: 2500 }, (_, i) => [i + 1, `row ${i + 1}`]);

function fakeDeps(over: Partial<TableEditorDeps['service']> = {}) {
  const pages: TablePageRequest[] = [];
  const applied: ApplyChangesRequest[] = [];
  const notices: [string, string][] = [];
  const service: TableEditorDeps['service'] = {
    tablePage: vi.fn(async (_s: string, _a: string, r: TablePageRequest): Promise<TablePage> => {
      pages.push(r);
      return { columns: COLUMNS, rows: TABLE_ROWS.slice(r.offset, r.offset + Math.min(r.limit, 1000)), rowIdentity: { kind: 'primary_key', columns: ['id'] } };
    }),
    tableCount: vi.fn(async () => 2500),
    previewChanges: vi.fn(async (_s: string, _a: string, r: ApplyChangesRequest) => ({ statements: r.changes.map((c) => c.kind.toUpperCase()) })),
    applyChanges: vi.fn(async (_s: string, _a: string, r: ApplyChangesRequest): Promise<ApplyResult> => {
      applied.push(r);
      return { ok: true, returnedRows: [], error: null };
    }),
    fetchCell: vi.fn(async () => 'the whole text'),
    listObjects: vi.fn(async () => [{ schema: 'public', name: 't', kind: 'table' as const, oid: 1, rowEstimate: 2400, comment: null }]),
    ...over,
  };
  const deps: TableEditorDeps = {
    service,
    notify: (m, s) => notices.push([s, m]),
    saveDialog: vi.fn(async () => '/tmp/t.csv'),
    writeTextFile: vi.fn(async () => {}),
    writeClipboard: vi.fn(async () => {}),
  };
  return { deps, pages, applied, notices, service };
}

const input: TableEditorInput = { tabId: 'tab1', sessionId: 's1', accountId: 'acc', dsId: 'ds1', database: 'db', schema: 'public', table: 't', kind: 'table', dataSourceReadOnly: false };

beforeEach(() => localStorage.clear());

describe('table editor store: pages', () => {
  it('asks the applied filter and order, and goes to page 0 when they change', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    store.getState().goToPage(2);
    store.getState().setFilterText('  id > 3 ');
    store.getState().setOrderText('');
    store.getState().applyBoxes();
    await vi.waitFor(() => expect(f.pages).toHaveLength(3));
    expect(f.pages[1]).toMatchObject({ offset: 200, limit: 100, filter: null });
    expect(f.pages[2]).toEqual({ schema: 'public', table: 't', filter: '  id > 3 ', orderBy: null, offset: 0, limit: 100 });
    expect(recentTexts('ds1', 'public', 't', 'filter')).toEqual(['id > 3']);
    expect(recentTexts('ds1', 'public', 't', 'orderBy')).toEqual([]);
  });

  it('reads the largest page size in steps of a thousand, stopping at a short step', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    store.getState().setPageSize(10000);
    await vi.waitFor(() => expect(store.getState().loading).toBe(false));
    expect(f.pages.map((p) => [p.offset, p.limit])).toEqual([
      [0, 1000],
      [1000, 1000],
      [2000, 1000],
    ]);
    expect(store.getState().page?.rows).toHaveLength(2500);
  });

  it('keeps the answer of the last request when an earlier one arrives late', async () => {
    let release: (p: TablePage) => void = () => {};
    const slow = new Promise<TablePage>((r) => (release = r));
    const f = fakeDeps();
    const fast = f.service.tablePage;
    f.service.tablePage = vi.fn().mockReturnValueOnce(slow).mockImplementation(fast);
    const store = createTableEditorStore(input, f.deps);
    const first = store.getState().load();
    await store.getState().load();
    release({ columns: COLUMNS, rows: [[99, 'stale']], rowIdentity: { kind: 'none', columns: [] } });
    await first;
    expect(store.getState().page?.rows[0]).toEqual([1, 'row 1']);
  });

  it('shows a failed page as its error text', async () => {
    const f = fakeDeps({ tablePage: vi.fn(async () => Promise.reject('syntax error at or near "x"')) });
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    expect(store.getState().loadError).toBe('syntax error at or near "x"');
  });

  it('writes a header sort as ORDER BY text and remembers it', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    store.getState().sortBy({ column: 'UserId', direction: 'desc' });
    await vi.waitFor(() => expect(f.pages).toHaveLength(1));
    expect(f.pages[0].orderBy).toBe('"UserId" DESC');
    expect(store.getState().orderText).toBe('"UserId" DESC');
    store.getState().sortBy(null);
    await vi.waitFor(() => expect(f.pages).toHaveLength(2));
    expect(f.pages[1].orderBy).toBeNull();
    expect(recentTexts('ds1', 'public', 't', 'orderBy')).toEqual(['"UserId" DESC']);
  });
});

describe('table editor store: count and estimate', () => {
  it('counts with the applied filter and keeps the count; a failure is told', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().count();
    expect(store.getState().exactCount).toBe(2500);
    const g = fakeDeps({ tableCount: vi.fn(async () => Promise.reject(new Error('timeout'))) });
    const other = createTableEditorStore(input, g.deps);
    await other.getState().count();
    expect(other.getState().exactCount).toBeNull();
    expect(g.notices).toEqual([['error', 'Failed to count rows: timeout']]);
  });

  it('takes the estimate it is given, else the schema listing', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().loadEstimate();
    expect(store.getState().estimate).toBe(2400);
    const given = createTableEditorStore({ ...input, rowEstimate: 12 }, f.deps);
    await given.getState().loadEstimate();
    expect(given.getState().estimate).toBe(12);
    expect(f.service.listObjects).toHaveBeenCalledTimes(1);
  });
});

describe('table editor store: submit', () => {
  it('applies, clears the pending changes, tells how many and reloads', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    store.getState().dispatch({ type: 'editCell', rowKey: loadedRowKey({ id: 1 }), column: 'name', value: 'A' });
    store.getState().addRow('n1');
    expect(await store.getState().submit()).toBe(true);
    expect(f.applied[0].changes.map((c) => c.kind)).toEqual(['update', 'insert']);
    expect(store.getState().pending.insertOrder).toEqual([]);
    expect(f.notices).toEqual([['success', 'Applied 2 changes']]);
    expect(f.pages).toHaveLength(2);
  });

  it('marks the row of the failing change and keeps every pending change', async () => {
    const f = fakeDeps({
      applyChanges: vi.fn(async () => ({ ok: false, returnedRows: [], error: { changeIndex: 1, error: { sqlstate: '23505', message: 'duplicate key', detail: 'Key (id)=(2) exists.', hint: null, position: null } } })),
    });
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    store.getState().dispatch({ type: 'deleteRows', rowKeys: [loadedRowKey({ id: 1 })] });
    store.getState().dispatch({ type: 'editCell', rowKey: loadedRowKey({ id: 2 }), column: 'name', value: 'B' });
    expect(await store.getState().submit()).toBe(false);
    expect(store.getState().failingRowKey).toBe(loadedRowKey({ id: 2 }));
    expect(store.getState().applyError?.lines).toEqual(['duplicate key', 'Key (id)=(2) exists.']);
    expect(Object.keys(store.getState().pending.edits)).toHaveLength(1);
    expect(f.pages).toHaveLength(1);
  });

  it('marks a new row as "$new:" and shows a failed call without a row', async () => {
    const f = fakeDeps({ applyChanges: vi.fn(async () => ({ ok: false, returnedRows: [], error: { changeIndex: 0, error: { sqlstate: null, message: 'bad', detail: null, hint: 'try again', position: null } } })) });
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    store.getState().addRow('n9');
    await store.getState().submit();
    expect(store.getState().failingRowKey).toBe(newRowKey('n9'));
    expect(store.getState().applyError?.lines).toEqual(['bad', 'Hint: try again']);

    const g = fakeDeps({ applyChanges: vi.fn(async () => Promise.reject('DB_SESSION_LOST')) });
    const other = createTableEditorStore(input, g.deps);
    await other.getState().load();
    other.getState().addRow('n1');
    expect(await other.getState().submit()).toBe(false);
    expect(other.getState().applyError?.lines).toEqual(['DB_SESSION_LOST']);
    expect(other.getState().failingRowKey).toBeNull();
  });

  it('sends nothing when a pending row can no longer be identified', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    store.getState().dispatch({ type: 'editCell', rowKey: loadedRowKey({ id: 1 }), column: 'name', value: 'A' });
    store.getState().dispatch({ type: 'editCell', rowKey: '["unknown"]', column: 'name', value: 'B' });
    expect(await store.getState().submit()).toBe(false);
    expect(f.service.applyChanges).not.toHaveBeenCalled();
    expect(store.getState().applyError?.lines[0]).toMatch(/nothing was applied/);
    await store.getState().preview();
    expect(f.notices[0][1]).toMatch(/^Failed to preview SQL: .*nothing was applied/);
  });

  it('succeeds at once with nothing to send, and discard clears everything', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    expect(await store.getState().submit()).toBe(true);
    expect(f.service.applyChanges).not.toHaveBeenCalled();
    store.getState().addRow('n1');
    store.getState().setSelection([newRowKey('n1')]);
    store.getState().discard();
    expect(store.getState().pending.insertOrder).toEqual([]);
    expect(store.getState().selection).toEqual([]);
  });
});

describe('table editor store: preview, cells and exports', () => {
  it('previews the statements joined, and tells a failure', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    store.getState().dispatch({ type: 'deleteRows', rowKeys: [loadedRowKey({ id: 3 })] });
    store.getState().addRow('n1');
    await store.getState().preview();
    expect(store.getState().previewSql).toBe('DELETE;\n\nINSERT;');
    const g = fakeDeps({ previewChanges: vi.fn(async () => Promise.reject('unknown column "x"')) });
    const other = createTableEditorStore(input, g.deps);
    await other.getState().preview();
    expect(g.notices).toEqual([['error', 'Failed to preview SQL: unknown column "x"']]);
  });

  it('fetches a whole cell by the identity of its row', async () => {
    const f = fakeDeps();
    const store = createTableEditorStore(input, f.deps);
    await store.getState().load();
    expect(await store.getState().fullCellText(loadedRowKey({ id: 2 }), 'name')).toBe('the whole text');
    expect(f.service.fetchCell).toHaveBeenCalledWith('s1', 'acc', { schema: 'public', table: 't', identity: { id: '2' }, identityColumns: ['id'], column: 'name' });
  });

  it('exports the loaded page under the table name and copies it', async () => {
    const f = fakeDeps({ tablePage: vi.fn(async () => ({ columns: COLUMNS, rows: [[1, "O'Neil"]], rowIdentity: { kind: 'none' as const, columns: [] } })) });
    const store = createTableEditorStore(input, f.deps);
    await store.getState().exportAs('sql');
    expect(f.deps.saveDialog).not.toHaveBeenCalled();
    await store.getState().load();
    await store.getState().exportAs('sql');
    expect(f.deps.saveDialog).toHaveBeenCalledWith({ defaultPath: 't.sql', filters: [{ name: 'SQL', extensions: ['sql'] }] });
    expect(f.deps.writeTextFile).toHaveBeenCalledWith('/tmp/t.csv', `INSERT INTO t (id, name) VALUES (1, 'O''Neil');`);
    await store.getState().copyAs('csv');
    expect(f.deps.writeClipboard).toHaveBeenCalledWith('id,name\r\n1,O\'Neil');
    expect(f.notices).toEqual([
      ['success', 'Exported 1 row to /tmp/t.csv'],
      ['success', 'Copied 1 row to clipboard'],
    ]);
  });
});
