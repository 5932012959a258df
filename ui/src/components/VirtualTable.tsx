import { useCallback, useImperativeHandle, useLayoutEffect, useRef, useState, type FocusEvent, type Key, type KeyboardEvent, type ReactNode, type Ref } from 'react';
import { Box } from '@mui/material';
import { defaultRangeExtractor, observeElementOffset, observeElementRect, useVirtualizer, type Range, type Virtualizer } from '@tanstack/react-virtual';

// A table of editable rows of one height that draws only the rows in its
// window (and a few beside it): a key typed into one field of a long table
// then lays out, paints and hit-tests a screenful of rows, not all of them.
// The table is its own scroller, its column headers stay at its top, and each
// row is a grid of the same columns. The row holding the focus stays drawn
// when it scrolls out, so what is being typed into is never taken away, and
// Tab (or Shift+Tab) out of a row's last (first) field goes on into the next
// (previous) row even when that row is not drawn yet.

export interface VirtualTableHandle {
  /** Scrolls row `index` into view once the table has that many rows (as after a row was added). */
  revealRow: (index: number) => void;
}

export interface VirtualTableProps {
  ariaLabel: string;
  count: number;
  /** The height of every row, gaps included, in pixels. */
  rowHeight: number;
  /** The value of `grid-template-columns` for the header and every row. */
  columns: string;
  columnGap: number;
  /** The header row's cells. */
  header: ReactNode;
  /** The identity of row `index` (the React key of its row). */
  rowKey: (index: number) => Key;
  /** Row `index`'s cells. */
  renderRow: (index: number) => ReactNode;
  maxWidth?: number;
  /** The least height of the table when its box leaves it less. */
  minHeight?: number;
  handle?: Ref<VirtualTableHandle>;
}

const HEADER_HEIGHT = 20;
const OVERSCAN = 6;

type Edge = 'first' | 'last' | null;

// A table on a tab that is not shown has no box (its size and scroll offset
// read as 0): it keeps the rows it drew rather than dropping them all and
// drawing them anew when its tab comes back.
const hasBox = (el: Element | null) => !!el && el.isConnected && el.clientHeight > 0;
const observeShownRect = (instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: { width: number; height: number }) => void) =>
  observeElementRect(instance, (rect) => {
    if (rect.width > 0 || rect.height > 0) cb(rect);
  });
const observeShownOffset = (instance: Virtualizer<HTMLDivElement, Element>, cb: (offset: number, isScrolling: boolean) => void) =>
  observeElementOffset(instance, (offset, isScrolling) => {
    if (hasBox(instance.scrollElement)) cb(offset, isScrolling);
  });

/** The fields and buttons of a row that Tab stops at, in order. */
function tabStops(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>('input, textarea, select, button, [tabindex]')].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLInputElement).disabled && (el as HTMLInputElement).type !== 'hidden',
  );
}

export function VirtualTable({ ariaLabel, count, rowHeight, columns, columnGap, header, rowKey, renderRow, maxWidth, minHeight = 160, handle }: VirtualTableProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [focusKey, setFocusKey] = useState<Key | null>(null);
  // A row to bring into view (and focus, at one of its ends) once it is drawn.
  const [pending, setPending] = useState<{ index: number; edge: Edge } | null>(null);

  let focusIndex = -1;
  if (focusKey !== null)
    for (let i = 0; i < count; i++)
      if (rowKey(i) === focusKey) {
        focusIndex = i;
        break;
      }
  const pendingIndex = pending && pending.index < count ? pending.index : -1;
  const rangeExtractor = useCallback(
    (range: Range) => {
      const out = defaultRangeExtractor(range);
      for (const extra of [focusIndex, pendingIndex]) if (extra >= 0 && extra < range.count && !out.includes(extra)) out.push(extra);
      return out.sort((a, b) => a - b);
    },
    [focusIndex, pendingIndex],
  );
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    observeElementRect: observeShownRect,
    observeElementOffset: observeShownOffset,
    overscan: OVERSCAN,
    // The rows start below the header, and a row scrolled to stops below it, not under it.
    scrollMargin: HEADER_HEIGHT,
    scrollPaddingStart: HEADER_HEIGHT,
    rangeExtractor,
  });

  useImperativeHandle(handle, () => ({ revealRow: (index: number) => setPending({ index, edge: null }) }), []);

  // The row asked for is drawn by now (the range takes it in, wherever the window is).
  useLayoutEffect(() => {
    if (!pending) return;
    setPending(null);
    if (pending.index >= count) return;
    virtualizer.scrollToIndex(pending.index);
    if (!pending.edge) return;
    const row = scroller.current?.querySelector(`[data-row-index="${pending.index}"]`);
    const stops = row ? tabStops(row) : [];
    const to = pending.edge === 'first' ? stops[0] : stops[stops.length - 1];
    to?.focus({ preventScroll: true });
  }, [pending, count, virtualizer]);

  const rowOf = (el: EventTarget | null) => (el instanceof Element ? el.closest<HTMLElement>('[data-row-index]') : null);
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const row = rowOf(e.target);
    const key = row ? rowKey(Number(row.dataset.rowIndex)) : null;
    if (key !== focusKey) setFocusKey(key);
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setFocusKey(null);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const row = rowOf(e.target);
    if (!row) return;
    const stops = tabStops(row);
    if (e.target !== (e.shiftKey ? stops[0] : stops[stops.length - 1])) return;
    const to = Number(row.dataset.rowIndex) + (e.shiftKey ? -1 : 1);
    if (to < 0 || to >= count) return;
    e.preventDefault();
    setPending({ index: to, edge: e.shiftKey ? 'last' : 'first' });
  };

  const grid = { display: 'grid', gridTemplateColumns: columns, columnGap: `${columnGap}px`, alignItems: 'center', maxWidth } as const;
  return (
    <Box
      ref={scroller}
      role="table"
      aria-label={ariaLabel}
      aria-rowcount={count + 1}
      onFocus={onFocus}
      onBlur={onBlur}
      onKeyDown={onKeyDown}
      sx={{ flex: 1, minHeight, overflow: 'auto', scrollPaddingTop: `${HEADER_HEIGHT}px` }}
    >
      <Box role="row" aria-rowindex={1} sx={{ ...grid, position: 'sticky', top: 0, zIndex: 1, height: HEADER_HEIGHT, backgroundColor: 'var(--color-surface-1)' }}>
        {header}
      </Box>
      <Box
        role="rowgroup"
        sx={{ position: 'relative', height: virtualizer.getTotalSize(), maxWidth, '& > [role="row"]': { ...grid, position: 'absolute', top: 0, left: 0, right: 0, height: rowHeight } }}
      >
        {virtualizer.getVirtualItems().map((item) => (
          <div key={rowKey(item.index)} role="row" aria-rowindex={item.index + 2} data-row-index={item.index} style={{ transform: `translateY(${item.start - HEADER_HEIGHT}px)` }}>
            {renderRow(item.index)}
          </div>
        ))}
      </Box>
    </Box>
  );
}
