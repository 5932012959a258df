// The "Data" view of a table, view or materialized view: its rows a page at
// a time with a WHERE condition and an ORDER BY text, the exact count on
// request, exports of the loaded page and, where the relation can be edited,
// cell edits, new and deleted rows, a preview of their statements and their
// submit in one transaction.
import { useEffect, useMemo, useState } from 'react';
import { Alert, Autocomplete, Box, Button, CircularProgress, IconButton, InputAdornment, Link, Menu, MenuItem, Select, TextField, Tooltip, Typography } from '@mui/material';
import { ChevronLeft, ChevronRight, Download, Eye, PanelRight, Plus, RefreshCw, RotateCcw, Send, Trash2, X } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { CodeEditor } from '@/components/codeEditor';
import { writeText } from '@/platform/clipboard';
import { save } from '@/platform/dialog';
import { showNotification } from '@/stores/useNotificationStore';
import { useAppAuthStore } from '@/features/accounts';
import { hasAnyPending, highlightPostgres, pendingCount, recentTexts, ResultGrid, useDbGridRegistryStore, type GridColumn, type RecentKind } from '@/features/database';
import {
  boxSuggestions,
  EXPORT_LABELS,
  PAGE_SIZES,
  pageSizeLabel,
  rangeText,
  readOnlyReason,
  sortMark,
  totalText,
  type EditorExport,
  type RelationKind,
} from '../model/tableEditorModel';
import { tableEditorApi } from '../api';
import { createTableEditorStore, useTableEditorStore, type TableEditorDeps, type TableEditorStore } from '../useTableEditorStore';

export interface TableDataEditorProps {
  tabId: string;
  sessionId: string;
  dsId: string;
  database: string;
  schema: string;
  table: string;
  kind: RelationKind;
  dataSourceReadOnly?: boolean;
  /** The explorer's row estimate when it has the object loaded (undefined: the editor looks it up). */
  rowEstimate?: number | null;
  /** Columns shown with the foreign-key mark. */
  foreignKeyColumns?: readonly string[];
  /** For tests: what the editor calls instead of the native side. */
  deps?: TableEditorDeps;
}

const defaultDeps: TableEditorDeps = {
  service: tableEditorApi,
  notify: (message, severity) => showNotification(message, severity),
  saveDialog: (options) => save(options),
  writeTextFile: tableEditorApi.writeTextFile,
  writeClipboard: (text) => writeText(text),
};

const small = { fontSize: 'var(--text-xs)' } as const;

export function TableDataEditor(props: TableDataEditorProps) {
  const accountId = useAppAuthStore((s) => s.activeAccountId) ?? '';
  const input = {
    tabId: props.tabId,
    sessionId: props.sessionId,
    accountId,
    dsId: props.dsId,
    database: props.database,
    schema: props.schema,
    table: props.table,
    kind: props.kind,
    dataSourceReadOnly: props.dataSourceReadOnly ?? false,
    rowEstimate: props.rowEstimate,
  };
  const [store] = useState<TableEditorStore>(() => createTableEditorStore(input, props.deps ?? defaultDeps));
  useEffect(() => {
    store.getState().setInput(input);
    // Each field of the input is a primitive: the effect runs when one of them changes.
  }, [store, ...Object.values(input)]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    void store.getState().load();
    void store.getState().loadEstimate();
  }, [store]);

  const s = useTableEditorStore(store, (x) => x);
  const reason = readOnlyReason(input.dataSourceReadOnly, props.kind, s.page?.rowIdentity);
  const editable = reason === null && !!s.page;
  const pending = s.pending;
  const pendingN = pendingCount(pending);
  const anyPending = hasAnyPending(pending);

  // The close guard asks the editor about its pending edits while it is shown.
  useEffect(() => {
    const registry = useDbGridRegistryStore.getState();
    registry.register(props.tabId, { hasPendingChanges: anyPending, submit: () => store.getState().submit(), discard: () => store.getState().discard() });
  }, [props.tabId, anyPending, store]);
  useEffect(() => () => useDbGridRegistryStore.getState().unregister(props.tabId), [props.tabId]);

  const fk = props.foreignKeyColumns;
  const columns: GridColumn[] = useMemo(() => {
    const page = s.page;
    if (!page) return [];
    const pk = page.rowIdentity.kind === 'primary_key' ? page.rowIdentity.columns : [];
    return page.columns.map((c) => ({
      name: c.name,
      typeName: c.typeName,
      isPrimaryKey: pk.includes(c.name),
      isForeignKey: fk?.includes(c.name) ?? false,
      enumValues: c.enumValues ?? undefined,
      hasDefault: c.hasDefault,
    }));
  }, [s.page, fk]);
  const columnNames = useMemo(() => columns.map((c) => c.name), [columns]);

  const total = totalText({ counting: s.counting, exact: s.exactCount, estimate: s.estimate });
  const loadedRows = s.page?.rows.length ?? 0;
  const editing = editable
    ? {
        pending,
        dispatch: s.dispatch,
        identityColumns: s.page!.rowIdentity.columns,
        onSelectionChange: s.setSelection,
        failingRowKey: s.failingRowKey,
        fullCellText: s.fullCellText,
      }
    : null;

  const [exportMenu, setExportMenu] = useState<HTMLElement | null>(null);
  const exportItem = (label: string, run: () => Promise<void>) => (
    <MenuItem
      key={label}
      onClick={() => {
        setExportMenu(null);
        void run();
      }}
    >
      {label}
    </MenuItem>
  );

  return (
    <Box
      sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}
      data-testid="table-data-editor"
      onKeyDownCapture={(e) => {
        if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          e.stopPropagation();
          if (editable && anyPending) void s.submit();
        }
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, py: 0.75, borderBottom: '1px solid var(--color-border)' }}>
        <FragmentBox label="WHERE" placeholder="condition" kind="filter" store={store} columnNames={columnNames} value={s.filterText} onChange={s.setFilterText} />
        <FragmentBox label="ORDER BY" placeholder="column" kind="orderBy" store={store} columnNames={columnNames} value={s.orderText} onChange={s.setOrderText} />
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, py: 0.5, borderBottom: '1px solid var(--color-border)', flexWrap: 'wrap' }}>
        {editable && (
          <>
            <Button size="small" startIcon={<Plus size={14} />} onClick={() => s.addRow()}>
              Add row
            </Button>
            <Button size="small" startIcon={<Trash2 size={14} />} disabled={s.selection.length === 0} onClick={s.deleteSelected}>
              Delete selected rows
            </Button>
            <Button size="small" startIcon={<RotateCcw size={14} />} disabled={!anyPending} onClick={s.revertAll}>
              Revert all pending changes
            </Button>
            <Button size="small" startIcon={<Eye size={14} />} disabled={!anyPending} onClick={() => void s.preview()}>
              Preview SQL
            </Button>
            <Tooltip title="Submit pending changes (Ctrl+Enter)">
              <span>
                <Button size="small" variant="contained" startIcon={<Send size={13} />} disabled={!anyPending || s.submitting} onClick={() => void s.submit()}>
                  {s.submitting ? 'Submitting…' : anyPending ? `Submit (${pendingN})` : 'Submit'}
                </Button>
              </span>
            </Tooltip>
          </>
        )}
        <Box sx={{ flex: 1 }} />
        <Button size="small" startIcon={<Download size={14} />} onClick={(e) => setExportMenu(e.currentTarget)} aria-haspopup="menu">
          Export
        </Button>
        <Menu open={!!exportMenu} anchorEl={exportMenu} onClose={() => setExportMenu(null)}>
          {(Object.keys(EXPORT_LABELS) as EditorExport[]).map((k) => exportItem(EXPORT_LABELS[k], () => s.exportAs(k)))}
          {exportItem('Copy as CSV', () => s.copyAs('csv'))}
          {exportItem('Copy as JSON', () => s.copyAs('json'))}
        </Menu>
        <Tooltip title={s.valuePanelOpen ? 'Hide value panel' : 'Show value panel'}>
          <IconButton size="small" aria-label={s.valuePanelOpen ? 'Hide value panel' : 'Show value panel'} aria-pressed={s.valuePanelOpen} onClick={() => s.setValuePanelOpen(!s.valuePanelOpen)}>
            <PanelRight size={14} />
          </IconButton>
        </Tooltip>
        <Tooltip title="Refresh">
          <IconButton size="small" aria-label="Refresh" onClick={() => void s.load()}>
            <RefreshCw size={13} />
          </IconButton>
        </Tooltip>
        <Tooltip title="Previous page">
          <span>
            <IconButton size="small" aria-label="Previous page" disabled={s.pageIndex === 0} onClick={() => s.goToPage(s.pageIndex - 1)}>
              <ChevronLeft size={14} />
            </IconButton>
          </span>
        </Tooltip>
        <Typography sx={{ ...small, color: 'var(--color-text-secondary)', minWidth: 80, textAlign: 'center' }} data-testid="table-range">
          {s.counting ? 'counting…' : rangeText(s.pageIndex, s.pageSize, loadedRows, total)}
        </Typography>
        {!s.counting && s.exactCount === null && (
          <Tooltip title="Count exact total rows">
            <Link component="button" underline="hover" sx={small} onClick={() => void s.count()}>
              · Count
            </Link>
          </Tooltip>
        )}
        <Tooltip title="Next page">
          <span>
            <IconButton size="small" aria-label="Next page" disabled={loadedRows < s.pageSize} onClick={() => s.goToPage(s.pageIndex + 1)}>
              <ChevronRight size={14} />
            </IconButton>
          </span>
        </Tooltip>
        <Select size="small" value={s.pageSize} onChange={(e) => s.setPageSize(Number(e.target.value))} inputProps={{ 'aria-label': 'Page size' }} sx={{ ...small, height: 26, '& .MuiSelect-select': { py: 0.25 } }}>
          {PAGE_SIZES.map((n) => (
            <MenuItem key={n} value={n} sx={small}>
              {pageSizeLabel(n)}
            </MenuItem>
          ))}
        </Select>
      </Box>
      {s.applyError && (
        <Alert severity="error" onClose={() => store.setState({ applyError: null })} sx={{ borderRadius: 0, py: 0, fontSize: 'var(--text-sm)' }} data-testid="table-apply-error">
          {s.applyError.lines.map((line, i) => (
            <Box key={i} sx={{ whiteSpace: 'pre-wrap' }}>
              {line}
            </Box>
          ))}
        </Alert>
      )}
      <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', position: 'relative' }}>
        {s.loadError ? (
          <Centred>
            <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)', whiteSpace: 'pre-wrap', px: 2 }} data-testid="table-load-error">
              {s.loadError}
            </Typography>
          </Centred>
        ) : s.page ? (
          <ResultGrid
            columns={columns}
            rows={s.page.rows}
            widthsScopeKey={`${props.dsId}:${props.schema}.${props.table}`}
            sort={sortMark(s.appliedOrder)}
            onSortChange={s.sortBy}
            editing={editing}
            readOnlyReason={reason}
            totalRowsLabel={total}
            fetchMs={s.fetchMs}
            valuePanelOpen={s.valuePanelOpen}
            onValuePanelOpenChange={s.setValuePanelOpen}
          />
        ) : null}
        {s.loading && (
          // Over the grid, which stays as it was (its column widths, hidden columns and selection) until the page arrives.
          <Box sx={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', bgcolor: s.page ? 'color-mix(in srgb, var(--color-surface-0) 60%, transparent)' : undefined, zIndex: 3 }} data-testid="table-loading">
            <CircularProgress size={22} />
          </Box>
        )}
      </Box>
      <AppDialog
        open={s.previewSql !== null}
        onClose={s.closePreview}
        title="Preview SQL"
        width="md"
        footer={
          <Button variant="outlined" onClick={s.closePreview}>
            Close
          </Button>
        }
      >
        <Box sx={{ height: 320, display: 'flex', border: '1px solid var(--color-border)' }} data-testid="preview-sql">
          {s.previewSql !== null && <CodeEditor value={s.previewSql} language="sql" options={{ readOnly: true, lineNumbers: 'on' }} onReady={highlightPostgres} minHeight={300} ariaLabel="Preview SQL" />}
        </Box>
      </AppDialog>
    </Box>
  );
}

function Centred({ children }: { children: React.ReactNode }) {
  return <Box sx={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>{children}</Box>;
}

/** A WHERE or ORDER BY box: its fixed prefix, recent texts and column names as suggestions, Enter applies, Escape goes back. */
function FragmentBox(props: {
  label: string;
  placeholder: string;
  kind: RecentKind;
  store: TableEditorStore;
  columnNames: string[];
  value: string;
  onChange: (text: string) => void;
}) {
  const { dsId, schema, table } = props.store.getState().input;
  const [open, setOpen] = useState(false);
  const options = useMemo(() => (open ? boxSuggestions(recentTexts(dsId, schema, table, props.kind), props.columnNames) : []), [open, dsId, schema, table, props.kind, props.columnNames]);
  return (
    <Autocomplete
      freeSolo
      size="small"
      options={options}
      inputValue={props.value}
      onInputChange={(_e, text) => props.onChange(text)}
      open={open}
      onOpen={() => setOpen(true)}
      onClose={() => setOpen(false)}
      disableClearable
      sx={{ flex: 1, minWidth: 160 }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          // After a highlighted suggestion has been taken into the box.
          setTimeout(() => props.store.getState().applyBoxes(), 0);
        } else if (e.key === 'Escape') props.store.getState().revertBoxes();
      }}
      renderInput={(params) => (
        <TextField
          {...params}
          placeholder={props.placeholder}
          slotProps={{
            ...params.slotProps,
            htmlInput: { ...params.slotProps.htmlInput, 'aria-label': props.label, spellCheck: false },
            input: {
              ...params.slotProps.input,
              // The text as typed: no ligature turns "<=" into one sign.
              sx: { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)', fontVariantLigatures: 'none', py: '0 !important' },
              startAdornment: (
                <InputAdornment position="start" sx={{ mr: 0.5 }}>
                  <Typography sx={{ fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)', fontWeight: 700, color: 'var(--color-text-muted)' }}>{props.label}</Typography>
                </InputAdornment>
              ),
              endAdornment: props.value ? (
                <InputAdornment position="end">
                  <IconButton size="small" aria-label={`Clear ${props.label}`} onClick={() => props.onChange('')} sx={{ p: 0.25 }}>
                    <X size={12} />
                  </IconButton>
                </InputAdornment>
              ) : null,
            },
          }}
        />
      )}
    />
  );
}
