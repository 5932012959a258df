// The table view of query results and table pages: only the visible rows and
// columns are drawn; a spreadsheet's selection and keys; sorting, hiding,
// copies and exports; and, with `editing`, cell editors over pending changes.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, Chip, Link, ListItemText, Menu, MenuItem, Divider, Typography, Tooltip } from '@mui/material';
import { ArrowDown, ArrowUp, Check, KeyRound, Link2, Square } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { writeText } from '@/platform/clipboard';
import { textFileTarget } from '@/platform/textFiles';
import { showNotification } from '@/stores/useNotificationStore';
import { displayTypeName, editText, gridCellText, isCoded, isNumericCell, type CellValue } from '../formats/cellText';
import { copyWithNotice, exportResult, insertTableName, toCsv, toInsertSql, toJson, toMarkdown, toTsv, type CopyWhat } from '../formats/exports';
import { cellChangeState, isRowDeleted, newRowKey, pendingCount, type PendingAction, type PendingChanges, loadedRowKey } from '../pending/pendingChanges';
import { autoWidth, canvasMeasure, clampWidth, DEFAULT_COLUMN_WIDTH, HEADER_HEIGHT, ROW_HEIGHT, ROW_NUMBER_WIDTH, storedWidths, storeWidths } from './columnWidths';
import { inRange, localSortNote, moveFocus, nextSort, numericSummary, selectionData, sortRows, type CellPos, type CellRange, type GridSort } from './gridModel';
import { LargeCellEditor, PANEL_START, ValuePanel, ValueViewer } from './ValueViews';

export interface GridColumn {
  name: string;
  typeName: string;
  tableOid?: number | null;
  isPrimaryKey?: boolean;
  isForeignKey?: boolean;
  enumValues?: string[];
  /** A new row left without a value in this column gets the server's default (shown as DEFAULT). */
  hasDefault?: boolean;
}

export interface GridEditing {
  pending: PendingChanges;
  dispatch: (action: PendingAction) => void;
  identityColumns: string[];
  onSelectionChange?: (rowKeys: string[]) => void;
  failingRowKey?: string | null;
  /**
   * The whole text of a loaded cell that the page shows shortened or coded,
   * fetched before such a cell is edited; without it those cells stay read-only.
   */
  fullCellText?: (rowKey: string, column: string) => Promise<string | null>;
}

export interface ResultGridProps {
  columns: GridColumn[];
  rows: CellValue[][];
  hasMore?: boolean;
  capped?: boolean;
  loadingMore?: boolean;
  onLoadMore?: () => void;
  onFetchAll?: () => void;
  widthsScopeKey?: string | null;
  sort?: GridSort | null;
  onSortChange?: (sort: GridSort | null) => void;
  editing?: GridEditing | null;
  readOnlyReason?: string | null;
  totalRowsLabel?: string | null;
  fetchMs?: number | null;
  valuePanelOpen?: boolean;
  onValuePanelOpenChange?: (open: boolean) => void;
}

interface DisplayRow {
  cells: CellValue[];
  key: string | null;
  newId: string | null;
}

const notify = (kind: 'success' | 'error', message: string) => showNotification(message, kind);
const isPrintable = (e: React.KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;

export function ResultGrid(props: ResultGridProps) {
  const { columns, rows, editing } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState<string[]>([]);
  const [localSort, setLocalSort] = useState<GridSort | null>(null);
  const [range, setRange] = useState<CellRange | null>(null);
  const [selectedRows, setSelectedRows] = useState<{ rows: number[]; anchor: number | null }>({ rows: [], anchor: null });
  const [inlineEdit, setInlineEdit] = useState<{ pos: CellPos; typed: string | null; start: string } | null>(null);
  const [largeEdit, setLargeEdit] = useState<{ pos: CellPos; start: string } | null>(null);
  const [viewer, setViewer] = useState<CellPos | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; cell: CellPos | null; header: number | null } | null>(null);
  const [panelWidth, setPanelWidth] = useState(PANEL_START);
  const dragging = useRef(false);

  // Visible columns and their indexes in the rows.
  const visible = useMemo(() => columns.map((c, i) => ({ c, i })).filter(({ c }) => !hidden.includes(c.name)), [columns, hidden]);
  const visibleColumns = visible.map((v) => v.c);
  const columnIndexes = visible.map((v) => v.i);

  const sort = props.onSortChange ? (props.sort ?? null) : localSort;
  const sortedRows = useMemo(() => {
    if (props.onSortChange || !localSort) return rows;
    const idx = columns.findIndex((c) => c.name === localSort.column);
    return idx < 0 ? rows : sortRows(rows, idx, localSort.direction);
  }, [rows, columns, localSort, props.onSortChange]);

  const identityIndexes = useMemo(
    () => (editing ? editing.identityColumns.map((n) => columns.findIndex((c) => c.name === n)).filter((i) => i >= 0) : []),
    [editing, columns],
  );
  const rowKeyOf = useCallback(
    (cells: CellValue[]) => {
      if (!editing || identityIndexes.length === 0 || identityIndexes.length !== editing.identityColumns.length) return null;
      const identity: Record<string, CellValue> = {};
      for (const i of identityIndexes) identity[columns[i].name] = cells[i];
      return loadedRowKey(identity);
    },
    [editing, identityIndexes, columns],
  );
  const displayed: DisplayRow[] = useMemo(() => {
    const loaded = sortedRows.map((cells) => ({ cells, key: rowKeyOf(cells), newId: null }));
    if (!editing) return loaded;
    const added = editing.pending.insertOrder.map((id) => ({ cells: [] as CellValue[], key: newRowKey(id), newId: id }));
    return [...loaded, ...added];
  }, [sortedRows, rowKeyOf, editing]);
  const loadedCount = sortedRows.length;

  // Column widths: remembered for the scope, fitted otherwise. Fitted while
  // drawing, not in an effect after it: the first frame with rows has its
  // widths, and the grid is not drawn a second time for them.
  const names = columns.map((c) => c.name).join('\u0000');
  const fitKey = `${props.widthsScopeKey ?? ''}\u0001${names}\u0001${rows.length > 0}`;
  const [fitted, setFitted] = useState<{ key: string | null; widths: Record<string, number>; userSet: Record<string, number> }>({ key: null, widths: {}, userSet: {} });
  let current = fitted;
  // Fitted again only when the scope, the columns or the first arrival of rows change.
  if (fitted.key !== fitKey) {
    const stored = storedWidths(props.widthsScopeKey);
    const measure = canvasMeasure();
    const next: Record<string, number> = {};
    columns.forEach((c, i) => {
      next[c.name] = clampWidth(stored[c.name] ?? autoWidth(c, i, rows, measure));
    });
    current = { key: fitKey, widths: next, userSet: { ...stored } };
    setFitted(current);
  }
  const widths = current.widths;
  const widthOf = (name: string) => widths[name] ?? DEFAULT_COLUMN_WIDTH;
  const setUserWidth = (name: string, w: number) => {
    const width = clampWidth(w);
    const userSet = { ...current.userSet, [name]: width };
    setFitted((f) => ({ ...f, widths: { ...f.widths, [name]: width }, userSet }));
    storeWidths(props.widthsScopeKey, userSet);
  };
  const autoFit = (visibleIndex: number) => {
    const { c, i } = visible[visibleIndex];
    setUserWidth(c.name, autoWidth(c, i, displayed.slice(0, loadedCount).map((r) => r.cells), canvasMeasure()));
  };

  const rowVirtualizer = useVirtualizer({ count: displayed.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 12 });
  const colVirtualizer = useVirtualizer({
    horizontal: true,
    count: visibleColumns.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => widthOf(visibleColumns[i].name),
    overscan: 4,
  });
  // The first widths are the virtualizer's estimates already; later changes are measured again.
  const measuredFor = useRef({ widths, hidden });
  useEffect(() => {
    if (measuredFor.current.widths === widths && measuredFor.current.hidden === hidden) return;
    measuredFor.current = { widths, hidden };
    colVirtualizer.measure();
  }, [widths, hidden]); // eslint-disable-line react-hooks/exhaustive-deps

  // Scrolling to the end of the loaded rows asks for the next page, once for
  // each number of rows loaded (a page that fails is not asked for again until
  // the user scrolls or asks).
  const lastDrawn = rowVirtualizer.getVirtualItems().at(-1)?.index ?? -1;
  const askedAt = useRef<number | null>(null);
  const { hasMore, loadingMore, onLoadMore } = props;
  useEffect(() => {
    if (!hasMore || loadingMore || !onLoadMore || loadedCount === 0 || lastDrawn < loadedCount - 1 || askedAt.current === loadedCount) return;
    askedAt.current = loadedCount;
    onLoadMore();
  }, [hasMore, loadingMore, onLoadMore, loadedCount, lastDrawn]);
  const onScroll = () => {
    if (askedAt.current === loadedCount) askedAt.current = null;
  };

  const cellValue = (pos: CellPos): CellValue => {
    const row = displayed[pos.row];
    const col = visible[pos.col];
    if (!row || !col) return null;
    if (row.newId !== null) {
      const change = editing?.pending.inserts[row.newId]?.[col.c.name];
      return change?.kind === 'value' ? change.value : null;
    }
    const edit = row.key ? editing?.pending.edits[row.key]?.[col.c.name] : undefined;
    return edit?.kind === 'value' ? edit.value : row.cells[col.i];
  };
  const isEditable = (pos: CellPos) => {
    if (!editing) return false;
    const row = displayed[pos.row];
    if (!row || !row.key) return false;
    return row.newId !== null || !isRowDeleted(editing.pending, row.key);
  };
  /** A loaded cell still showing the page's shortened or coded form (no edit of it pending). */
  const isCodedCell = (pos: CellPos) => {
    const row = displayed[pos.row];
    const col = visible[pos.col];
    if (!row || !col || row.newId !== null) return false;
    if (row.key && editing?.pending.edits[row.key]?.[col.c.name]) return false;
    return isCoded(row.cells[col.i]);
  };
  const focus = range?.focus ?? null;

  const changeSort = (name: string, s: GridSort | null) => {
    void name;
    if (props.onSortChange) props.onSortChange(s);
    else setLocalSort(s);
  };

  // Copies and exports of the selection, or of everything loaded.
  const data = () => selectionData(visibleColumns, columnIndexes, displayed.map((r) => r.cells), loadedCount, range);
  const copyAs = async (what: CopyWhat) => {
    const { columns: cols, rows: rs } = data();
    if (rs.length === 0) return;
    let text: string;
    if (what === 'TSV') text = toTsv(rs);
    else if (what === 'CSV') text = toCsv(cols, rs);
    else if (what === 'JSON') text = toJson(cols, rs);
    else if (what === 'Markdown table') text = toMarkdown(cols, rs);
    else {
      const table = await insertTableName(cols, async (prompt, initial) => window.prompt(prompt, initial));
      if (table === null) return;
      text = toInsertSql(cols, rs, table);
    }
    await copyWithNotice(what, text, { writeText, notify });
  };
  const exportAs = async (kind: 'csv' | 'json') => {
    const { columns: cols, rows: rs } = data();
    if (rs.length === 0) return;
    await exportResult(kind, cols, rs, { ...textFileTarget(), notify });
  };

  // Editing.
  const commit = (pos: CellPos, text: string | null) => {
    const row = displayed[pos.row];
    const col = visible[pos.col];
    if (!editing || !row?.key || !col) return;
    editing.dispatch({ type: 'editCell', rowKey: row.key, column: col.c.name, value: text });
  };
  const startText = (pos: CellPos) => {
    const row = displayed[pos.row];
    const col = visible[pos.col];
    if (!row || !col) return '';
    if (row.newId !== null) {
      const change = editing?.pending.inserts[row.newId]?.[col.c.name];
      return change?.kind === 'value' ? (change.value ?? '') : '';
    }
    return editText(cellValue(pos));
  };
  const openEditor = (pos: CellPos, typed: string | null, start: string) => {
    const col = visible[pos.col].c;
    const listed = col.typeName === 'bool' || (col.enumValues?.length ?? 0) > 0;
    if (typed === null && !listed && (col.typeName === 'json' || col.typeName === 'jsonb' || start.length > 200 || start.includes('\n'))) setLargeEdit({ pos, start });
    else setInlineEdit({ pos, typed, start });
  };
  const beginEdit = (pos: CellPos, typed: string | null) => {
    if (!isEditable(pos)) return;
    if (!isCodedCell(pos)) return openEditor(pos, typed, startText(pos));
    // The page holds only a shortened or coded form: the edit starts from the whole text.
    const row = displayed[pos.row];
    const column = visible[pos.col].c.name;
    if (!editing?.fullCellText || !row.key) {
      notify('error', 'This value is shown shortened and cannot be edited here.');
      return;
    }
    editing.fullCellText(row.key, column).then(
      (text) => openEditor(pos, typed, text ?? ''),
      (err: unknown) => notify('error', `Failed to fetch the whole value: ${err instanceof Error ? err.message : String(err)}`),
    );
  };
  const selectRowsChanged = (list: number[]) => {
    if (!editing?.onSelectionChange) return;
    editing.onSelectionChange(list.map((r) => displayed[r]?.key).filter((k): k is string => !!k));
  };

  const moveTo = (pos: CellPos, extend: boolean) => {
    setRange((r) => ({ anchor: extend && r ? r.anchor : pos, focus: pos }));
    rowVirtualizer.scrollToIndex(pos.row);
    colVirtualizer.scrollToIndex(pos.col);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (inlineEdit || largeEdit || viewer) return;
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.key.toLowerCase() === 'c' && range) {
      e.preventDefault();
      void copyAs('TSV');
      return;
    }
    if (ctrl && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      if (displayed.length && visibleColumns.length) setRange({ anchor: { row: 0, col: 0 }, focus: { row: displayed.length - 1, col: visibleColumns.length - 1 } });
      return;
    }
    if (editing) {
      if (e.key === 'Delete' && selectedRows.rows.length > 0) {
        e.preventDefault();
        const keys = selectedRows.rows.map((r) => displayed[r]?.key).filter((k): k is string => !!k);
        editing.dispatch({ type: 'deleteRows', rowKeys: keys });
        setSelectedRows({ rows: [], anchor: null });
        selectRowsChanged([]);
        return;
      }
      if (focus && (e.key === 'Enter' || e.key === 'F2')) {
        e.preventDefault();
        beginEdit(focus, null);
        return;
      }
      if (focus && e.key === ' ' && visible[focus.col]?.c.typeName === 'bool' && isEditable(focus)) {
        e.preventDefault();
        const v = cellValue(focus);
        commit(focus, v === true || v === 'true' ? 'false' : 'true');
        return;
      }
      if (focus && ctrl && e.key === 'Backspace' && isEditable(focus)) {
        e.preventDefault();
        const row = displayed[focus.row];
        if (row.key) editing.dispatch({ type: 'setNull', rowKey: row.key, column: visible[focus.col].c.name });
        return;
      }
      if (focus && isPrintable(e) && isEditable(focus)) {
        e.preventDefault();
        beginEdit(focus, e.key);
        return;
      }
    }
    const from = focus ?? { row: 0, col: 0 };
    const to = moveFocus(from, e.key, { shift: e.shiftKey, ctrl }, displayed.length, visibleColumns.length);
    if (to) {
      e.preventDefault();
      moveTo(to, e.shiftKey && e.key !== 'Tab');
    }
  };

  const pressCell = (e: React.MouseEvent, pos: CellPos) => {
    if (e.button !== 0) return;
    scroller.current?.focus();
    dragging.current = true;
    setRange((r) => (e.shiftKey && r ? { anchor: r.anchor, focus: pos } : { anchor: pos, focus: pos }));
  };
  useEffect(() => {
    const up = () => (dragging.current = false);
    window.addEventListener('mouseup', up);
    return () => window.removeEventListener('mouseup', up);
  }, []);
  const pressRowNumber = (e: React.MouseEvent, row: number) => {
    scroller.current?.focus();
    let list: number[];
    if (e.shiftKey && selectedRows.anchor !== null) {
      const [a, b] = [Math.min(selectedRows.anchor, row), Math.max(selectedRows.anchor, row)];
      list = Array.from({ length: b - a + 1 }, (_, k) => a + k);
    } else if (e.ctrlKey || e.metaKey) list = selectedRows.rows.includes(row) ? selectedRows.rows.filter((r) => r !== row) : [...selectedRows.rows, row];
    else list = [row];
    setSelectedRows({ rows: list, anchor: e.shiftKey ? selectedRows.anchor : row });
    if (visibleColumns.length) setRange({ anchor: { row, col: 0 }, focus: { row, col: visibleColumns.length - 1 } });
    selectRowsChanged(list);
  };

  const summary = numericSummary(displayed.map((r) => r.cells), columnIndexes, loadedCount, range);
  const pending = editing ? pendingCount(editing.pending) : 0;
  const totalWidth = colVirtualizer.getTotalSize();
  const menuCell = menu?.cell ?? null;
  const menuHeader = menu?.header ?? null;
  const menuRow = menuCell ? displayed[menuCell.row] : null;

  const headerCell = (vi: number): ReactNode => {
    const { c } = visible[vi];
    const sorted = sort?.column === c.name ? sort.direction : null;
    const startResize = (e: React.PointerEvent) => {
      e.stopPropagation();
      e.preventDefault();
      const x0 = e.clientX;
      const w0 = widthOf(c.name);
      const move = (ev: PointerEvent) => setUserWidth(c.name, w0 + ev.clientX - x0);
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    };
    return (
      <Box
        role="columnheader"
        aria-sort={sorted === 'asc' ? 'ascending' : sorted === 'desc' ? 'descending' : 'none'}
        onClick={() => {
          if (displayed.length) setRange({ anchor: { row: 0, col: vi }, focus: { row: displayed.length - 1, col: vi } });
          changeSort(c.name, nextSort(sort, c.name));
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY, cell: null, header: vi });
        }}
        sx={{ height: HEADER_HEIGHT, px: 1, display: 'flex', alignItems: 'center', gap: 0.5, cursor: 'pointer', borderRight: '1px solid var(--color-border)', position: 'relative', overflow: 'hidden' }}
      >
        {c.isPrimaryKey ? (
          <Tooltip title="Primary key">
            <KeyRound size={12} color="var(--color-status-warning)" />
          </Tooltip>
        ) : c.isForeignKey ? (
          <Tooltip title="Foreign key">
            <Link2 size={12} color="var(--color-link)" />
          </Tooltip>
        ) : null}
        <Box sx={{ minWidth: 0, flex: 1, lineHeight: 1.15 }}>
          <Typography noWrap sx={{ fontWeight: 700, fontSize: 'var(--text-xs)', fontFamily: 'var(--font-mono)' }}>
            {c.name}
          </Typography>
          <Typography noWrap sx={{ fontSize: 10, color: 'var(--color-text-muted)', fontFamily: 'var(--font-mono)' }}>
            {displayTypeName(c.typeName)}
          </Typography>
        </Box>
        {sorted === 'asc' && <ArrowUp size={12} aria-label="sorted ascending" />}
        {sorted === 'desc' && <ArrowDown size={12} aria-label="sorted descending" />}
        <Box
          data-testid={`resize-${c.name}`}
          onPointerDown={startResize}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => {
            e.stopPropagation();
            autoFit(vi);
          }}
          sx={{ position: 'absolute', right: 0, top: 0, bottom: 0, width: 6, cursor: 'col-resize' }}
        />
      </Box>
    );
  };

  const bodyCell = (rowIndex: number, vi: number): ReactNode => {
    const row = displayed[rowIndex];
    const { c } = visible[vi];
    const pos = { row: rowIndex, col: vi };
    const isNew = row.newId !== null;
    const deleted = !!(editing && row.key && !isNew && isRowDeleted(editing.pending, row.key));
    const edited = !!(editing && row.key && cellChangeState(editing.pending, row.key, c.name) === 'edited');
    const newChange = isNew ? editing?.pending.inserts[row.newId!]?.[c.name] : undefined;
    const value = cellValue(pos);
    const selected = inRange(range, rowIndex, vi);
    const focused = focus?.row === rowIndex && focus.col === vi;
    if (inlineEdit && inlineEdit.pos.row === rowIndex && inlineEdit.pos.col === vi)
      return <InlineEditor column={c} start={inlineEdit.start} typed={inlineEdit.typed} onDone={(result, move) => finishInline(pos, result, move)} />;
    let content: ReactNode;
    if (isNew && (newChange?.kind === 'default' || (newChange === undefined && c.hasDefault))) content = <Muted>DEFAULT</Muted>;
    else if (value === null || value === undefined) content = <Muted>NULL</Muted>;
    else if (c.typeName === 'bool' && typeof value === 'boolean') content = value ? <Check size={13} aria-label="true" /> : <Square size={12} aria-label="false" />;
    else content = gridCellText(value);
    return (
      <Box
        role="gridcell"
        aria-selected={selected}
        onMouseDown={(e) => pressCell(e, pos)}
        onMouseEnter={() => dragging.current && setRange((r) => (r ? { anchor: r.anchor, focus: pos } : r))}
        onDoubleClick={() => (editing ? beginEdit(pos, null) : setViewer(pos))}
        onContextMenu={(e) => {
          e.preventDefault();
          if (!inRange(range, rowIndex, vi)) setRange({ anchor: pos, focus: pos });
          setMenu({ x: e.clientX, y: e.clientY, cell: pos, header: null });
        }}
        sx={{
          px: 1,
          height: ROW_HEIGHT,
          lineHeight: `${ROW_HEIGHT}px`,
          overflow: 'hidden',
          textOverflow: 'ellipsis',
          whiteSpace: 'nowrap',
          textAlign: isNumericCell(value, c.typeName) ? 'right' : 'left',
          borderRight: '1px solid var(--color-border)',
          textDecoration: deleted ? 'line-through' : undefined,
          bgcolor: edited ? 'var(--color-status-warning-bg)' : selected ? 'var(--color-hover)' : undefined,
          outline: focused ? '1px solid var(--color-focus-ring)' : undefined,
          outlineOffset: -1,
        }}
      >
        {content}
      </Box>
    );
  };

  const finishInline = (pos: CellPos, result: { text: string | null } | null, move: 'down' | 'right' | 'left' | null) => {
    setInlineEdit(null);
    if (result) commit(pos, result.text);
    scroller.current?.focus();
    if (move === 'down') moveTo({ row: Math.min(displayed.length - 1, pos.row + 1), col: pos.col }, false);
    if (move === 'right' || move === 'left') {
      const to = moveFocus(pos, 'Tab', { shift: move === 'left', ctrl: false }, displayed.length, visibleColumns.length);
      if (to) moveTo(to, false);
    }
  };

  const rowBackground = (r: DisplayRow, index: number) => {
    if (editing && r.key && r.key === editing.failingRowKey) return 'var(--color-status-error-bg)';
    if (r.newId !== null) return 'color-mix(in srgb, var(--color-status-success) 14%, transparent)';
    if (editing && r.key && isRowDeleted(editing.pending, r.key)) return 'var(--color-status-error-bg)';
    return index % 2 ? 'var(--color-surface-1)' : undefined;
  };

  const panelPos = focus;
  const panelColumn = panelPos ? visible[panelPos.col]?.c : null;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }} data-testid="db-result-grid">
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <Box
          ref={scroller}
          tabIndex={0}
          role="grid"
          aria-rowcount={displayed.length}
          aria-colcount={visibleColumns.length}
          onKeyDown={onKeyDown}
          onScroll={onScroll}
          sx={{ flex: 1, minWidth: 0, overflow: 'auto', position: 'relative', outline: 'none', fontFamily: 'var(--font-mono)', fontSize: '0.75rem', userSelect: 'none' }}
        >
          <Box sx={{ width: ROW_NUMBER_WIDTH + totalWidth, height: HEADER_HEIGHT + rowVirtualizer.getTotalSize(), position: 'relative' }}>
            <Box sx={{ position: 'sticky', top: 0, zIndex: 2, height: HEADER_HEIGHT, bgcolor: 'var(--color-surface-1)', borderBottom: '1px solid var(--color-border)' }}>
              {colVirtualizer.getVirtualItems().map((vc) => (
                <Box key={vc.key} sx={{ position: 'absolute', top: 0, left: ROW_NUMBER_WIDTH + vc.start, width: vc.size }}>
                  {headerCell(vc.index)}
                </Box>
              ))}
            </Box>
            {displayed.length === 0 && (
              <Typography sx={{ position: 'absolute', top: HEADER_HEIGHT + 12, left: 12, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>No rows.</Typography>
            )}
            {rowVirtualizer.getVirtualItems().map((vr) => {
              const r = displayed[vr.index];
              const deleted = !!(editing && r.key && r.newId === null && isRowDeleted(editing.pending, r.key));
              return (
                <Box key={vr.key} role="row" sx={{ position: 'absolute', top: HEADER_HEIGHT + vr.start, left: 0, height: ROW_HEIGHT, width: ROW_NUMBER_WIDTH + totalWidth, bgcolor: rowBackground(r, vr.index) }}>
                  <Box
                    onMouseDown={(e) => pressRowNumber(e, vr.index)}
                    sx={{
                      position: 'absolute',
                      left: 0,
                      width: ROW_NUMBER_WIDTH,
                      height: ROW_HEIGHT,
                      lineHeight: `${ROW_HEIGHT}px`,
                      textAlign: 'right',
                      pr: 1,
                      color: 'var(--color-text-muted)',
                      cursor: 'pointer',
                      borderRight: '1px solid var(--color-border)',
                      bgcolor: selectedRows.rows.includes(vr.index) ? 'var(--color-hover)' : undefined,
                    }}
                  >
                    {r.newId !== null ? '+' : deleted ? '−' : vr.index + 1}
                  </Box>
                  {colVirtualizer.getVirtualItems().map((vc) => (
                    <Box key={vc.key} sx={{ position: 'absolute', left: ROW_NUMBER_WIDTH + vc.start, width: vc.size, top: 0 }}>
                      {bodyCell(vr.index, vc.index)}
                    </Box>
                  ))}
                </Box>
              );
            })}
          </Box>
        </Box>
        {props.valuePanelOpen && (
          <ValuePanel
            width={panelWidth}
            onResize={setPanelWidth}
            columnName={panelColumn?.name ?? null}
            typeName={panelColumn?.typeName ?? ''}
            value={panelPos ? cellValue(panelPos) : null}
            hasCell={!!panelPos && !!panelColumn}
            editable={!!panelPos && isEditable(panelPos) && !isCodedCell(panelPos)}
            editStart={panelPos ? startText(panelPos) : ''}
            onCommit={(text) => panelPos && commit(panelPos, text === '' ? null : text)}
            onClose={() => props.onValuePanelOpenChange?.(false)}
          />
        )}
      </Box>
      {(props.hasMore || props.capped) && (
        <Box sx={{ px: 1, py: 0.25, fontSize: 'var(--text-xs)', borderTop: '1px solid var(--color-border)' }}>
          {props.hasMore &&
            (props.loadingMore ? (
              <Typography component="span" sx={{ fontSize: 'inherit', color: 'var(--color-text-muted)' }}>
                Loading…
              </Typography>
            ) : (
              <Link component="button" onClick={props.onLoadMore}>
                Load more
              </Link>
            ))}
          {props.capped && (
            <>
              {` Result capped at ${loadedCount} rows. `}
              <Link component="button" onClick={props.onFetchAll}>
                Fetch all
              </Link>
            </>
          )}
        </Box>
      )}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 1, py: 0.25, fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', borderTop: '1px solid var(--color-border)' }} data-testid="db-grid-footer">
        <span>
          {displayed.length} {displayed.length === 1 ? 'row' : 'rows'}
          {props.totalRowsLabel ? ` of ${props.totalRowsLabel}` : ''}
        </span>
        {props.fetchMs !== null && props.fetchMs !== undefined && <span>{props.fetchMs} ms</span>}
        {pending > 0 && <span style={{ color: 'var(--color-status-warning)' }}>{pending} pending</span>}
        {!props.onSortChange && localSort && <span data-testid="db-grid-local-sort">{localSortNote(loadedCount)}</span>}
        {props.readOnlyReason && <Chip size="small" label={`read-only: ${props.readOnlyReason}`} sx={{ height: 18, fontSize: 'var(--text-xs)' }} />}
        <Box sx={{ flex: 1 }} />
        {summary && <span data-testid="db-grid-summary">{summary}</span>}
      </Box>

      <Menu open={!!menu} onClose={() => setMenu(null)} anchorReference="anchorPosition" anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}>
        {menuHeader !== null && [
          <MenuItem key="asc" onClick={() => (changeSort(visible[menuHeader].c.name, { column: visible[menuHeader].c.name, direction: 'asc' }), setMenu(null))}>
            Sort ascending
          </MenuItem>,
          <MenuItem key="desc" onClick={() => (changeSort(visible[menuHeader].c.name, { column: visible[menuHeader].c.name, direction: 'desc' }), setMenu(null))}>
            Sort descending
          </MenuItem>,
          <MenuItem key="fit" onClick={() => (autoFit(menuHeader), setMenu(null))}>
            Auto-fit column
          </MenuItem>,
          <MenuItem key="copy" onClick={() => (void copyWithNotice('column name', visible[menuHeader].c.name, { writeText, notify }), setMenu(null))}>
            Copy column name
          </MenuItem>,
          <MenuItem key="hide" onClick={() => (setHidden((h) => [...h, visible[menuHeader].c.name]), setRange(null), setMenu(null))}>
            Hide column
          </MenuItem>,
          <MenuItem key="show" disabled={hidden.length === 0} onClick={() => (setHidden([]), setMenu(null))}>
            Show all columns
          </MenuItem>,
        ]}
        {menuCell && editing && isEditable(menuCell) && [
          <MenuItem key="null" onClick={() => (menuRow?.key && editing.dispatch({ type: 'setNull', rowKey: menuRow.key, column: visible[menuCell.col].c.name }), setMenu(null))}>
            Set NULL
          </MenuItem>,
          menuRow?.newId !== null ? (
            <MenuItem key="default" onClick={() => (menuRow?.key && editing.dispatch({ type: 'setDefault', rowKey: menuRow.key, column: visible[menuCell.col].c.name }), setMenu(null))}>
              Set DEFAULT
            </MenuItem>
          ) : (
            <MenuItem key="revert" onClick={() => (menuRow?.key && editing.dispatch({ type: 'revertCell', rowKey: menuRow.key, column: visible[menuCell.col].c.name }), setMenu(null))}>
              Revert cell
            </MenuItem>
          ),
          <Divider key="d0" />,
        ]}
        {menuCell && [
          ...(['TSV', 'CSV', 'JSON', 'Markdown table', 'SQL INSERT statements'] as CopyWhat[]).map((what) => (
            <MenuItem key={what} onClick={() => (setMenu(null), void copyAs(what))}>
              <ListItemText>{COPY_LABELS[what]}</ListItemText>
            </MenuItem>
          )),
          <Divider key="d1" />,
          <MenuItem key="csv" onClick={() => (setMenu(null), void exportAs('csv'))}>
            Export result as CSV… (loaded rows only)
          </MenuItem>,
          <MenuItem key="json" onClick={() => (setMenu(null), void exportAs('json'))}>
            Export result as JSON… (loaded rows only)
          </MenuItem>,
        ]}
      </Menu>

      {viewer && <ValueViewer value={cellValue(viewer)} typeName={visible[viewer.col]?.c.typeName ?? ''} onClose={() => setViewer(null)} />}
      {largeEdit && visible[largeEdit.pos.col] && (
        <LargeCellEditor
          columnName={visible[largeEdit.pos.col].c.name}
          typeName={visible[largeEdit.pos.col].c.typeName}
          start={largeEdit.start}
          onCancel={() => setLargeEdit(null)}
          onSave={(text) => {
            commit(largeEdit.pos, text);
            setLargeEdit(null);
          }}
        />
      )}
    </Box>
  );
}

const COPY_LABELS: Record<string, string> = {
  TSV: 'Copy (TSV)',
  CSV: 'Copy as CSV',
  JSON: 'Copy as JSON',
  'Markdown table': 'Copy as Markdown table',
  'SQL INSERT statements': 'Copy as SQL INSERT',
};

function Muted({ children }: { children: ReactNode }) {
  return (
    <Box component="span" sx={{ fontStyle: 'italic', color: 'var(--color-text-muted)' }}>
      {children}
    </Box>
  );
}

function InlineEditor(props: { column: GridColumn; start: string; typed: string | null; onDone: (result: { text: string | null } | null, move: 'down' | 'right' | 'left' | null) => void }) {
  const { column } = props;
  const done = useRef(false);
  const finish = (result: { text: string | null } | null, move: 'down' | 'right' | 'left' | null) => {
    if (done.current) return;
    done.current = true;
    props.onDone(result, move);
  };
  const options = column.typeName === 'bool' ? ['true', 'false', 'NULL'] : column.enumValues?.length ? ['NULL', ...column.enumValues] : null;
  if (options)
    return (
      <Box
        component="select"
        autoFocus
        aria-label={`Edit ${column.name}`}
        defaultValue=""
        onChange={(e: React.ChangeEvent<HTMLSelectElement>) => finish({ text: e.target.value === 'NULL' ? null : e.target.value }, null)}
        onBlur={() => finish(null, null)}
        sx={{ width: '100%', height: ROW_HEIGHT, fontFamily: 'inherit', fontSize: 'inherit', bgcolor: 'var(--color-input-bg)', color: 'var(--color-text-primary)' }}
      >
        <option value="" disabled>
          …
        </option>
        {options.map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </Box>
    );
  return (
    <Box
      component="input"
      autoFocus
      aria-label={`Edit ${column.name}`}
      defaultValue={props.typed ?? props.start}
      onFocus={(e: React.FocusEvent<HTMLInputElement>) => {
        if (props.typed === null) e.target.select();
        else e.target.setSelectionRange(e.target.value.length, e.target.value.length);
      }}
      onKeyDown={(e: React.KeyboardEvent<HTMLInputElement>) => {
        const text = e.currentTarget.value;
        e.stopPropagation();
        if (e.key === 'Enter') finish({ text: text === '' ? null : text }, 'down');
        else if (e.key === 'Escape') finish(null, null);
        else if (e.key === 'Tab') {
          e.preventDefault();
          finish({ text: text === '' ? null : text }, e.shiftKey ? 'left' : 'right');
        } else if ((e.ctrlKey || e.metaKey) && e.key === 'Backspace') finish({ text: null }, null);
      }}
      onBlur={(e: React.FocusEvent<HTMLInputElement>) => finish({ text: e.target.value === '' ? null : e.target.value }, null)}
      sx={{ width: '100%', height: ROW_HEIGHT, boxSizing: 'border-box', px: 1, border: '1px solid var(--color-focus-ring)', fontFamily: 'inherit', fontSize: 'inherit', bgcolor: 'var(--color-input-bg)', color: 'var(--color-text-primary)', outline: 'none' }}
    />
  );
}
