import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

// No layout here: every row and column is drawn.
vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count, horizontal }: { count: number; horizontal?: boolean }) => ({
    getTotalSize: () => count * (horizontal ? 140 : 24),
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * (horizontal ? 140 : 24), size: horizontal ? 140 : 24, key: index })),
    scrollToIndex: () => {},
    measure: () => {},
  }),
}));
vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
vi.mock('@/components/codeEditor', () => ({
  CodeEditor: ({ value, ariaLabel }: { value: string; ariaLabel?: string }) => <textarea aria-label={ariaLabel} defaultValue={value} />,
}));

import { useDbGridRegistryStore, type ApplyChangesRequest, type TablePage } from '@/features/database';
import { TableDataEditor } from './TableDataEditor';
import type { TableEditorDeps } from '../useTableEditorStore';

const PAGE: TablePage = {
  columns: [
    { name: 'id', typeOid: 23, typeName: 'int4', formatType: 'integer', nullable: false, castAsText: false, enumValues: null, hasDefault: false },
    { name: 'name', typeOid: 25, typeName: 'text', formatType: 'text', nullable: true, castAsText: false, enumValues: null, hasDefault: false },
    { name: 'bio', typeOid: 25, typeName: 'text', formatType: 'text', nullable: true, castAsText: false, enumValues: null, hasDefault: false },
  ],
  rows: [
    [1, 'Ann', { $t: 'a long te', len: 5000 }],
    [2, 'Bob', null],
  ],
  rowIdentity: { kind: 'primary_key', columns: ['id'] },
};

function deps(page: TablePage = PAGE) {
  const applied: ApplyChangesRequest[] = [];
  const d: TableEditorDeps = {
    service: {
      tablePage: vi.fn(async () => page),
      tableCount: vi.fn(async () => 2),
      previewChanges: vi.fn(async () => ({ statements: ['UPDATE "public"."people" SET "name" = CAST(\'Zed\' AS text) WHERE "id" = CAST(\'2\' AS integer)'] })),
      applyChanges: vi.fn(async (_s: string, _a: string, r: ApplyChangesRequest) => {
        applied.push(r);
        return { ok: true, returnedRows: [], error: null };
      }),
      fetchCell: vi.fn(async () => 'a long text, whole'),
      listObjects: vi.fn(async () => []),
    },
    notify: vi.fn(),
    saveDialog: vi.fn(async () => null),
    writeTextFile: vi.fn(async () => {}),
    writeClipboard: vi.fn(async () => {}),
  };
  return { d, applied };
}

const props = { tabId: 'tab-1', sessionId: 's1', dsId: 'ds1', database: 'app', schema: 'public', table: 'people' };

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const rowCells = (i: number) => within(screen.getAllByRole('row')[i]).getAllByRole('gridcell');

describe('TableDataEditor', () => {
  it('edits a cell, previews and submits with the button label counting the rows', async () => {
    const { d, applied } = deps();
    render(<TableDataEditor {...props} kind="table" deps={d} />);
    await screen.findByText('Bob');
    expect((screen.getByRole('button', { name: 'Submit' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.doubleClick(rowCells(1)[1]);
    const input = screen.getByLabelText('Edit name');
    fireEvent.change(input, { target: { value: 'Zed' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect((screen.getByRole('button', { name: 'Submit (1)' }) as HTMLButtonElement).disabled).toBe(false);
    expect(useDbGridRegistryStore.getState().registrations['tab-1'].hasPendingChanges).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Preview SQL' }));
    const dialog = await screen.findByRole('dialog', { name: 'Preview SQL' });
    expect((within(dialog).getByLabelText('Preview SQL') as HTMLTextAreaElement).value).toMatch(/^UPDATE .*;$/);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fireEvent.keyDown(screen.getByRole('grid'), { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(applied).toHaveLength(1));
    expect(applied[0].changes).toEqual([{ kind: 'update', identity: { id: '2' }, set: { name: { kind: 'value', value: 'Zed' } } }]);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Submit' }) as HTMLButtonElement).disabled).toBe(true));
    expect(d.notify).toHaveBeenCalledWith('Applied 1 change', 'success');
  });

  it('starts the edit of a shortened cell from its whole text', async () => {
    const { d } = deps();
    render(<TableDataEditor {...props} kind="table" deps={d} />);
    await screen.findByText('Bob');
    fireEvent.doubleClick(rowCells(0)[2]);
    const input = await screen.findByLabelText('Edit bio');
    expect((input as HTMLInputElement).value).toBe('a long text, whole');
  });

  it('adds and deletes rows: a new row is dropped, a loaded one marked', async () => {
    const { d, applied } = deps();
    render(<TableDataEditor {...props} kind="table" deps={d} />);
    await screen.findByText('Bob');
    fireEvent.click(screen.getByRole('button', { name: 'Add row' }));
    expect(screen.getAllByRole('row')).toHaveLength(3);
    const del = screen.getByRole('button', { name: 'Delete selected rows' });
    expect((del as HTMLButtonElement).disabled).toBe(true);
    // The row number of the first row.
    fireEvent.mouseDown(screen.getAllByRole('row')[0].firstChild as HTMLElement);
    fireEvent.click(del);
    expect((screen.getByRole('button', { name: 'Submit (2)' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Submit (2)' }));
    await waitFor(() => expect(applied).toHaveLength(1));
    expect(applied[0].changes).toEqual([{ kind: 'delete', identity: { id: '1' } }, { kind: 'insert', values: {} }]);
  });

  it('shows no edit controls on a view, and names why it is read-only', async () => {
    const { d } = deps({ ...PAGE, rowIdentity: { kind: 'none', columns: [] } });
    render(<TableDataEditor {...props} kind="view" deps={d} />);
    await screen.findByText('Bob');
    expect(screen.queryByRole('button', { name: 'Add row' })).toBeNull();
    expect(screen.getByText('read-only: view')).toBeTruthy();
    fireEvent.doubleClick(rowCells(1)[1]);
    expect(screen.queryByLabelText('Edit name')).toBeNull();
  });

  it('applies the boxes on Enter, sorts from a header, and counts on request', async () => {
    const { d } = deps();
    render(<TableDataEditor {...props} kind="table" deps={d} />);
    await screen.findByText('Bob');
    const where = screen.getByLabelText('WHERE');
    fireEvent.change(where, { target: { value: 'id > 1' } });
    await act(async () => {
      fireEvent.keyDown(where, { key: 'Enter' });
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(d.service.tablePage).toHaveBeenLastCalledWith('s1', '', expect.objectContaining({ filter: 'id > 1', offset: 0 }));
    fireEvent.click(screen.getAllByRole('columnheader')[0]);
    fireEvent.click(screen.getAllByRole('columnheader')[0]);
    await waitFor(() => expect(d.service.tablePage).toHaveBeenLastCalledWith('s1', '', expect.objectContaining({ orderBy: '"id" DESC' })));
    expect((screen.getByLabelText('ORDER BY') as HTMLInputElement).value).toBe('"id" DESC');
    await screen.findByLabelText('sorted descending');
    expect(screen.getByTestId('table-range').textContent).toBe('1–2');
    fireEvent.click(screen.getByRole('button', { name: 'Count exact total rows' }));
    await waitFor(() => expect(screen.getByTestId('table-range').textContent).toBe('1–2 of 2'));
    expect(screen.queryByRole('button', { name: 'Count exact total rows' })).toBeNull();
    expect((screen.getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('leaves the close guard when it goes away', async () => {
    const { d } = deps();
    const { unmount } = render(<TableDataEditor {...props} kind="table" deps={d} />);
    await screen.findByText('Bob');
    expect(useDbGridRegistryStore.getState().registrations['tab-1']).toBeDefined();
    unmount();
    expect(useDbGridRegistryStore.getState().registrations['tab-1']).toBeUndefined();
  });
});
