// The state of one table data editor while it is shown: the page it loaded,
// the WHERE and ORDER BY boxes and what was applied of them, paging, the
// exact count, the pending edits with the selection and the last apply
// error, and the actions of its toolbar. Each editor makes its own store,
// so two tabs on the same table keep their edits apart.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import {
  EMPTY_PENDING,
  identityOfRowKey,
  pendingCount,
  pendingReducer,
  rememberText,
  toCsv,
  toInsertSql,
  toJson,
  toMarkdown,
  type CellValue,
  type DbError,
  type DbService,
  type GridSort,
  type PendingAction,
  type PendingChanges,
  type TablePage,
} from '@/features/database';
import {
  appliedNotice,
  applyErrorLines,
  buildEditRequest,
  copiedNotice,
  errorText,
  exportedNotice,
  orderByText,
  PAGE_STEP,
  pageRowKey,
  previewText,
  rowIdentityValues,
  type EditorExport,
  type RelationKind,
} from './model/tableEditorModel';

export interface TableEditorInput {
  tabId: string;
  sessionId: string;
  accountId: string;
  dsId: string;
  database: string;
  schema: string;
  table: string;
  kind: RelationKind;
  dataSourceReadOnly: boolean;
  /** The explorer's row estimate when it has one loaded; otherwise the editor lists the schema's objects. */
  rowEstimate?: number | null;
}

export interface TableEditorDeps {
  service: Pick<DbService, 'tablePage' | 'tableCount' | 'previewChanges' | 'applyChanges' | 'fetchCell' | 'listObjects'>;
  notify(message: string, severity: 'success' | 'error' | 'info'): void;
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
  writeClipboard(text: string): Promise<void>;
  now?: () => number;
}

export interface ApplyErrorView {
  lines: string[];
}

export interface TableEditorState {
  input: TableEditorInput;
  page: TablePage | null;
  loading: boolean;
  loadError: string | null;
  fetchMs: number | null;
  pageIndex: number;
  pageSize: number;
  filterText: string;
  orderText: string;
  appliedFilter: string;
  appliedOrder: string;
  pending: PendingChanges;
  selection: string[];
  failingRowKey: string | null;
  applyError: ApplyErrorView | null;
  exactCount: number | null;
  counting: boolean;
  estimate: number | null;
  submitting: boolean;
  previewSql: string | null;
  valuePanelOpen: boolean;

  setInput(input: TableEditorInput): void;
  load(): Promise<void>;
  setFilterText(text: string): void;
  setOrderText(text: string): void;
  applyBoxes(): void;
  revertBoxes(): void;
  sortBy(sort: GridSort | null): void;
  goToPage(index: number): void;
  setPageSize(size: number): void;
  count(): Promise<void>;
  loadEstimate(): Promise<void>;
  dispatch(action: PendingAction): void;
  addRow(tempId?: string): void;
  setSelection(rowKeys: string[]): void;
  deleteSelected(): void;
  revertAll(): void;
  preview(): Promise<void>;
  closePreview(): void;
  submit(): Promise<boolean>;
  discard(): void;
  fullCellText(rowKey: string, column: string): Promise<string | null>;
  exportAs(kind: EditorExport): Promise<void>;
  copyAs(kind: 'csv' | 'json'): Promise<void>;
  setValuePanelOpen(open: boolean): void;
}

export type TableEditorStore = StoreApi<TableEditorState>;

const trimmedOrNull = (t: string) => (t.trim() === '' ? null : t);
const sameTarget = (a: TableEditorInput, b: TableEditorInput) =>
  a.sessionId === b.sessionId && a.accountId === b.accountId && a.schema === b.schema && a.table === b.table && a.kind === b.kind;

const randomId = () => (typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`);

export function createTableEditorStore(initial: TableEditorInput, deps: TableEditorDeps): TableEditorStore {
  const now = deps.now ?? (() => performance.now());
  let loadSeq = 0;
  let estimateFor = '';

  return createStore<TableEditorState>()((set, get) => {
    const remember = (kind: 'filter' | 'orderBy', text: string) => {
      const { dsId, schema, table } = get().input;
      rememberText(dsId, schema, table, kind, text);
    };
    const identityOfKey = (rowKey: string) => {
      const { page } = get();
      if (!page) return null;
      const cols = page.rowIdentity.columns;
      const row = page.rows.find((r) => pageRowKey(page, r, cols) === rowKey);
      return row ? rowIdentityValues(page, row, cols) : identityOfRowKey(rowKey);
    };
    const exportColumns = () => (get().page?.columns ?? []).map((c) => ({ name: c.name, typeName: c.typeName }));
    const formatted = (kind: EditorExport | 'csv' | 'json', rows: CellValue[][]) => {
      const cols = exportColumns();
      if (kind === 'csv') return toCsv(cols, rows);
      if (kind === 'json') return toJson(cols, rows);
      if (kind === 'md') return toMarkdown(cols, rows);
      return toInsertSql(cols, rows, get().input.table);
    };

    return {
      input: initial,
      page: null,
      loading: false,
      loadError: null,
      fetchMs: null,
      pageIndex: 0,
      pageSize: 100,
      filterText: '',
      orderText: '',
      appliedFilter: '',
      appliedOrder: '',
      pending: EMPTY_PENDING,
      selection: [],
      failingRowKey: null,
      applyError: null,
      exactCount: null,
      counting: false,
      estimate: initial.rowEstimate ?? null,
      submitting: false,
      previewSql: null,
      valuePanelOpen: false,

      setInput: (input) => {
        const before = get().input;
        set({ input });
        if (input.rowEstimate !== undefined && input.rowEstimate !== before.rowEstimate) set({ estimate: input.rowEstimate });
        if (!sameTarget(before, input)) {
          void get().load();
          void get().loadEstimate();
        }
      },

      load: async () => {
        const seq = ++loadSeq;
        const { input, appliedFilter, appliedOrder, pageIndex, pageSize } = get();
        set({ loading: true, loadError: null });
        const started = now();
        try {
          // A page larger than the native one is read in steps, stopping at the first short step.
          let page: TablePage | null = null;
          for (let offset = 0; offset < pageSize; offset += PAGE_STEP) {
            const limit = Math.min(PAGE_STEP, pageSize - offset);
            const part = await deps.service.tablePage(input.sessionId, input.accountId, {
              schema: input.schema,
              table: input.table,
              filter: trimmedOrNull(appliedFilter),
              orderBy: trimmedOrNull(appliedOrder),
              offset: pageIndex * pageSize + offset,
              limit,
            });
            page = page ? { ...part, rows: [...page.rows, ...part.rows] } : part;
            if (part.rows.length < limit) break;
          }
          if (seq !== loadSeq) return;
          set({ page, loading: false, fetchMs: Math.round(now() - started) });
        } catch (err) {
          if (seq !== loadSeq) return;
          set({ loading: false, loadError: errorText(err) });
        }
      },

      setFilterText: (filterText) => set({ filterText }),
      setOrderText: (orderText) => set({ orderText }),
      applyBoxes: () => {
        const { filterText, orderText } = get();
        remember('filter', filterText);
        remember('orderBy', orderText);
        set({ appliedFilter: filterText, appliedOrder: orderText, pageIndex: 0 });
        void get().load();
      },
      revertBoxes: () => set({ filterText: get().appliedFilter, orderText: get().appliedOrder }),
      sortBy: (sort) => {
        const text = orderByText(sort);
        if (text) remember('orderBy', text);
        set({ orderText: text, appliedOrder: text, pageIndex: 0 });
        void get().load();
      },
      goToPage: (index) => {
        set({ pageIndex: Math.max(0, index) });
        void get().load();
      },
      setPageSize: (pageSize) => {
        set({ pageSize, pageIndex: 0 });
        void get().load();
      },

      count: async () => {
        const { input, appliedFilter } = get();
        set({ counting: true });
        try {
          const n = await deps.service.tableCount(input.sessionId, input.accountId, input.schema, input.table, trimmedOrNull(appliedFilter));
          set({ exactCount: n, counting: false });
        } catch (err) {
          set({ counting: false });
          deps.notify(`Failed to count rows: ${errorText(err)}`, 'error');
        }
      },

      loadEstimate: async () => {
        const { input } = get();
        if (input.rowEstimate !== undefined) return;
        const key = `${input.sessionId}\u0000${input.schema}\u0000${input.table}\u0000${input.kind}`;
        if (estimateFor === key) return;
        estimateFor = key;
        try {
          const list = await deps.service.listObjects(input.sessionId, input.accountId, input.schema, [input.kind]);
          const hit = list.find((o) => o.name === input.table);
          if (estimateFor === key) set({ estimate: hit?.rowEstimate ?? null });
        } catch (err) {
          // An unknown estimate only leaves the total out.
          console.warn('Failed to read the row estimate:', err);
        }
      },

      dispatch: (action) => set({ pending: pendingReducer(get().pending, action) }),
      addRow: (tempId = randomId()) => get().dispatch({ type: 'addRow', tempId }),
      setSelection: (selection) => set({ selection }),
      deleteSelected: () => {
        const { selection } = get();
        if (selection.length === 0) return;
        set({ pending: pendingReducer(get().pending, { type: 'deleteRows', rowKeys: selection }), selection: [] });
      },
      revertAll: () => set({ pending: EMPTY_PENDING, failingRowKey: null, applyError: null }),

      preview: async () => {
        const { input, page, pending } = get();
        try {
          const { request } = buildEditRequest(input.schema, input.table, page, pending);
          const answer = await deps.service.previewChanges(input.sessionId, input.accountId, request);
          set({ previewSql: previewText(answer.statements) });
        } catch (err) {
          deps.notify(`Failed to preview SQL: ${errorText(err)}`, 'error');
        }
      },
      closePreview: () => set({ previewSql: null }),

      submit: async () => {
        const { input, page, pending, submitting } = get();
        if (submitting) return false;
        let built;
        try {
          built = buildEditRequest(input.schema, input.table, page, pending);
        } catch (err) {
          set({ applyError: { lines: [errorText(err)] }, failingRowKey: null });
          return false;
        }
        const { request, rowKeys } = built;
        if (request.changes.length === 0) return true;
        set({ applyError: null, failingRowKey: null, submitting: true });
        let result;
        try {
          result = await deps.service.applyChanges(input.sessionId, input.accountId, request);
        } catch (err) {
          set({ submitting: false, applyError: { lines: [errorText(err)] } });
          return false;
        }
        if (!result.ok) {
          const failed = result.error;
          const dbError: Partial<DbError> = failed?.error ?? { message: 'The changes were not applied.' };
          set({
            submitting: false,
            failingRowKey: failed ? (rowKeys[failed.changeIndex] ?? null) : null,
            applyError: { lines: applyErrorLines({ message: dbError.message ?? '', detail: dbError.detail, hint: dbError.hint }) },
          });
          return false;
        }
        const n = pendingCount(get().pending);
        set({ submitting: false, pending: EMPTY_PENDING, selection: [], failingRowKey: null, applyError: null });
        deps.notify(appliedNotice(n), 'success');
        await get().load();
        return true;
      },
      discard: () => set({ pending: EMPTY_PENDING, selection: [], failingRowKey: null, applyError: null }),

      fullCellText: async (rowKey, column) => {
        const { input, page } = get();
        const identity = identityOfKey(rowKey);
        if (!page || !identity) throw new Error('row not found on this page');
        return deps.service.fetchCell(input.sessionId, input.accountId, {
          schema: input.schema,
          table: input.table,
          identity,
          identityColumns: page.rowIdentity.columns,
          column,
        });
      },

      exportAs: async (kind) => {
        const rows = get().page?.rows ?? [];
        if (rows.length === 0) return;
        const path = await deps.saveDialog({ defaultPath: `${get().input.table}.${kind}`, filters: [{ name: kind.toUpperCase(), extensions: [kind] }] });
        if (!path) return;
        try {
          await deps.writeTextFile(path, formatted(kind, rows));
          deps.notify(exportedNotice(rows.length, path), 'success');
        } catch (err) {
          deps.notify(`Failed to export: ${errorText(err)}`, 'error');
        }
      },
      copyAs: async (kind) => {
        const rows = get().page?.rows ?? [];
        if (rows.length === 0) return;
        try {
          await deps.writeClipboard(formatted(kind, rows));
          deps.notify(copiedNotice(rows.length), 'success');
        } catch {
          deps.notify('Failed to copy to clipboard', 'error');
        }
      },
      setValuePanelOpen: (valuePanelOpen) => set({ valuePanelOpen }),
    };
  });
}

export function useTableEditorStore<T>(store: TableEditorStore, selector: (s: TableEditorState) => T): T {
  return useStore(store, selector);
}
