import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useReducer } from 'react';

// No layout here: every row and column is drawn.
vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count, horizontal }: { count: number; horizontal?: boolean }) => ({
    getTotalSize: () => count * (horizontal ? 140 : 24),
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * (horizontal ? 140 : 24), size: horizontal ? 140 : 24, key: index })),
    scrollToIndex: () => {},
    measure: () => {},
  }),
}));
vi.mock('@/platform/clipboard', () => ({ writeText: vi.fn(async () => {}) }));
vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
vi.mock('@/components/codeEditor', () => ({
  CodeEditor: ({ value, ariaLabel }: { value: string; ariaLabel?: string }) => <textarea aria-label={ariaLabel} defaultValue={value} />,
}));

import { writeText } from '@/platform/clipboard';
import type { CellValue } from '../formats/cellText';
import { EMPTY_PENDING, pendingReducer } from '../pending/pendingChanges';
import { ResultGrid, type GridColumn } from './ResultGrid';

const columns: GridColumn[] = [
  { name: 'id', typeName: 'int4', isPrimaryKey: true },
  { name: 'name', typeName: 'text' },
  { name: 'doc', typeName: 'jsonb' },
];
const rows: CellValue[][] = [
  [2, 'b', '{"k":1}'],
  [1, 'a', null],
  [3, null, '[]'],
];

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const grid = () => screen.getByRole('grid');
const cells = (row: number) => within(screen.getAllByRole('row')[row]).getAllByRole('gridcell');
const firstColumn = () => screen.getAllByRole('row').map((r) => within(r).getAllByRole('gridcell')[0].textContent);

function Editable({ identity, cols = columns }: { identity: string[]; cols?: GridColumn[] }) {
  const [pending, dispatch] = useReducer(pendingReducer, EMPTY_PENDING);
  return (
    <>
      <button onClick={() => dispatch({ type: 'addRow', tempId: 't1' })}>add</button>
      <ResultGrid columns={cols} rows={rows} editing={{ pending, dispatch, identityColumns: identity }} />
    </>
  );
}

describe('ResultGrid', () => {
  it('sorts by a header click through ascending, descending and back, nulls first', () => {
    render(<ResultGrid columns={columns} rows={rows} />);
    const header = screen.getAllByRole('columnheader')[1];
    const note = () => screen.queryByTestId('db-grid-local-sort')?.textContent ?? null;
    expect(note()).toBeNull();
    fireEvent.click(header);
    expect(screen.getAllByRole('row').map((r) => within(r).getAllByRole('gridcell')[1].textContent)).toEqual(['NULL', 'a', 'b']);
    // The footer says the sort is of what was loaded, not of the whole result.
    expect(note()).toBe('sorted: the 3 loaded rows only');
    fireEvent.click(header);
    expect(screen.getAllByRole('row').map((r) => within(r).getAllByRole('gridcell')[1].textContent)).toEqual(['b', 'a', 'NULL']);
    fireEvent.click(header);
    expect(firstColumn()).toEqual(['2', '1', '3']);
    expect(note()).toBeNull();
  });

  it('hides a column from the view and the copies, and shows it again', async () => {
    render(<ResultGrid columns={columns} rows={rows} />);
    fireEvent.contextMenu(screen.getAllByRole('columnheader')[2]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Hide column' }));
    expect(screen.getAllByRole('columnheader')).toHaveLength(2);
    fireEvent.mouseDown(cells(0)[0], { button: 0 });
    fireEvent.mouseDown(cells(1)[1], { button: 0, shiftKey: true });
    await act(async () => {
      fireEvent.keyDown(grid(), { key: 'c', ctrlKey: true });
    });
    expect(writeText).toHaveBeenLastCalledWith('2\tb\n1\ta');
    fireEvent.contextMenu(screen.getAllByRole('columnheader')[0]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Show all columns' }));
    expect(screen.getAllByRole('columnheader')).toHaveLength(3);
  });

  it('sums a numeric range in the footer', () => {
    render(<ResultGrid columns={columns} rows={rows} />);
    fireEvent.mouseDown(cells(0)[0], { button: 0 });
    fireEvent.mouseDown(cells(1)[0], { button: 0, shiftKey: true });
    expect(screen.getByTestId('db-grid-summary').textContent).toBe('count: 2 sum: 3 avg: 1.5');
  });

  it('edits with a typed character inline and opens JSON in the large editor', () => {
    render(<Editable identity={['id']} />);
    fireEvent.mouseDown(cells(0)[1], { button: 0 });
    fireEvent.keyDown(grid(), { key: 'x' });
    const input = screen.getByRole('textbox', { name: 'Edit name' }) as HTMLInputElement;
    expect(input.value).toBe('x');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(cells(0)[1].textContent).toBe('x');
    expect(screen.getByTestId('db-grid-footer').textContent).toContain('1 pending');
    fireEvent.mouseDown(cells(0)[2], { button: 0 });
    fireEvent.keyDown(grid(), { key: 'Enter' });
    expect(screen.getByRole('heading', { name: 'Edit doc (jsonb)' })).toBeTruthy();
  });

  it('edits no loaded row without identity columns, but new rows', () => {
    render(<Editable identity={[]} />);
    fireEvent.mouseDown(cells(0)[1], { button: 0 });
    fireEvent.keyDown(grid(), { key: 'x' });
    expect(screen.queryByRole('textbox', { name: 'Edit name' })).toBeNull();
    fireEvent.click(screen.getByText('add'));
    const newRow = screen.getAllByRole('row')[3];
    expect(within(newRow).getByText('+')).toBeTruthy();
    fireEvent.mouseDown(cells(3)[1], { button: 0 });
    fireEvent.keyDown(grid(), { key: 'y' });
    expect((screen.getByRole('textbox', { name: 'Edit name' }) as HTMLInputElement).value).toBe('y');
  });

  it('shows DEFAULT in a new row for the columns the server fills, NULL for the others, until a value is typed', () => {
    render(<Editable identity={['id']} cols={[{ ...columns[0], hasDefault: true }, columns[1], { ...columns[2], hasDefault: true }]} />);
    fireEvent.click(screen.getByText('add'));
    expect(cells(3).map((c) => c.textContent)).toEqual(['DEFAULT', 'NULL', 'DEFAULT']);
    fireEvent.mouseDown(cells(3)[0], { button: 0 });
    fireEvent.keyDown(grid(), { key: '7' });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Edit id' }), { key: 'Enter' });
    expect(cells(3)[0].textContent).toBe('7');
  });

  it('shows "No rows." for an empty result', () => {
    render(<ResultGrid columns={columns} rows={[]} />);
    expect(screen.getByText('No rows.')).toBeTruthy();
  });

  it('asks for the next page when the end of the loaded rows is drawn, once per page, not again after a page failed', () => {
    const onLoadMore = vi.fn();
    const view = (rs: CellValue[][], loadingMore: boolean, hasMore = true) => <ResultGrid columns={columns} rows={rs} hasMore={hasMore} loadingMore={loadingMore} onLoadMore={onLoadMore} />;
    const { rerender } = render(view(rows, false));
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    rerender(view(rows, true));
    // The page failed: the same rows, no longer loading.
    rerender(view(rows, false));
    expect(onLoadMore).toHaveBeenCalledTimes(1);
    rerender(view([...rows, [4, 'd', null]], false));
    expect(onLoadMore).toHaveBeenCalledTimes(2);
    rerender(view([...rows, [4, 'd', null], [5, 'e', null]], false, false));
    expect(onLoadMore).toHaveBeenCalledTimes(2);
  });
});

