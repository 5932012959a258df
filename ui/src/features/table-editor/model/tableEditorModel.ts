// The table data editor's rules apart from its view: when a relation can be
// edited, how pending changes become one edit request, the paging bar's
// texts, the ORDER BY text of a header click, the box suggestions and the
// texts of the preview and the notices.
import {
  changeRequests,
  columnValueText,
  loadedRowKey,
  PAGE_SIZES,
  parseOrderBy,
  pendingRowKeys,
  type ApplyChangesRequest,
  type CellValue,
  type EditValue,
  type GridSort,
  type PendingChanges,
  type RowIdentity,
  type RowChange,
  type RowIdentityValues,
  type TablePage,
} from '@/features/database';

export type RelationKind = 'table' | 'view' | 'materialized_view';

/** The native page answers at most this many rows; larger page sizes are read in steps of it. */
export const PAGE_STEP = 1000;
export { PAGE_SIZES };
export const pageSizeLabel = (size: number) => (size > PAGE_STEP ? 'All (up to 10k)' : String(size));

/** Why the grid is read-only, or null when the relation can be edited. */
export function readOnlyReason(dataSourceReadOnly: boolean, kind: RelationKind, rowIdentity: RowIdentity | null | undefined): string | null {
  if (dataSourceReadOnly) return 'data source';
  if (kind !== 'table') return 'view';
  if (!rowIdentity || rowIdentity.kind === 'none' || rowIdentity.columns.length === 0) return 'no PK';
  return null;
}

/** A page value as an identity text: null stays null, text as it is, anything else as its JSON text. */
export function identityText(v: CellValue): string | null {
  if (v === null || v === undefined) return null;
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

/** The identity values of one loaded row (a column missing from the page gives null). */
export function rowIdentityValues(page: Pick<TablePage, 'columns'>, row: readonly CellValue[], identityColumns: readonly string[]): RowIdentityValues {
  const out: RowIdentityValues = {};
  for (const name of identityColumns) {
    const i = page.columns.findIndex((c) => c.name === name);
    out[name] = i < 0 ? null : identityText(row[i]);
  }
  return out;
}

/** The key of a loaded row, as the grid computes it. */
export function pageRowKey(page: Pick<TablePage, 'columns'>, row: readonly CellValue[], identityColumns: readonly string[]): string {
  const identity: Record<string, CellValue> = {};
  for (const name of identityColumns) {
    const i = page.columns.findIndex((c) => c.name === name);
    identity[name] = i < 0 ? null : row[i];
  }
  return loadedRowKey(identity);
}

export interface EditRequest {
  request: ApplyChangesRequest;
  /** The row key of each change, in the order of `request.changes` (to mark the row that failed). */
  rowKeys: string[];
}

/**
 * The edit request of the pending changes: deletes in the order marked, then
 * updates of rows not deleted in the order first edited, then the new rows in
 * the order added. Identities come from the loaded page, else from the row's
 * key; a row that cannot be identified throws and nothing is sent.
 */
export function buildEditRequest(schema: string, table: string, page: TablePage | null, pending: PendingChanges): EditRequest {
  const identityColumns = page?.rowIdentity.columns ?? [];
  const loaded = new Map<string, RowIdentityValues>();
  if (page && identityColumns.length > 0) {
    for (const row of page.rows) loaded.set(pageRowKey(page, row, identityColumns), rowIdentityValues(page, row, identityColumns));
  }
  const types = new Map((page?.columns ?? []).map((c) => [c.name, c.typeName]));
  const changes = changeRequests(pending, (key) => loaded.get(key)).map((change) => sentInColumnForm(change, types));
  return { request: { schema, table, identityColumns: [...identityColumns], changes }, rowKeys: pendingRowKeys(pending) };
}

/** A change with each text in the form its column's type takes (arrays in the server's form). */
function sentInColumnForm(change: RowChange, types: ReadonlyMap<string, string>): RowChange {
  const text = (column: string, v: string | null) => columnValueText(types.get(column) ?? '', v);
  const identity = (values: RowIdentityValues): RowIdentityValues => Object.fromEntries(Object.entries(values).map(([k, v]) => [k, text(k, v)]));
  const edits = (values: Record<string, EditValue>): Record<string, EditValue> =>
    Object.fromEntries(Object.entries(values).map(([k, v]) => [k, v.kind === 'value' ? { kind: 'value', value: text(k, v.value) } : v]));
  if (change.kind === 'delete') return { kind: 'delete', identity: identity(change.identity) };
  if (change.kind === 'update') return { kind: 'update', identity: identity(change.identity), set: edits(change.set) };
  return { kind: 'insert', values: edits(change.values) };
}

/**
 * A column name as ORDER BY text, always double-quoted: a bare `user` would
 * sort by the current user and a bare `order` is a syntax error.
 */
export function orderByIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

/** The ORDER BY text of a header's sort; the empty text for none. */
export function orderByText(sort: GridSort | null): string {
  if (!sort) return '';
  return sort.direction === 'desc' ? `${orderByIdentifier(sort.column)} DESC` : orderByIdentifier(sort.column);
}

/** The grid's sort mark for an applied ORDER BY text: only a single column shows one. */
export function sortMark(orderBy: string): GridSort | null {
  return parseOrderBy(orderBy);
}

/** Suggestions of a box: its recent texts, then the page's column names, each once. */
export function boxSuggestions(recent: readonly string[], columnNames: readonly string[]): string[] {
  return [...new Set([...recent, ...columnNames])];
}

const formatCount = (n: number) => n.toLocaleString();

/** The total after " of " in the paging bar, or null when none is known. */
export function totalText(t: { counting: boolean; exact: number | null; estimate: number | null }): string | null {
  if (t.exact !== null) return formatCount(t.exact);
  if (t.counting) return '…';
  if (t.estimate !== null && t.estimate > 0) return `~${formatCount(t.estimate)}`;
  return null;
}

/** "first–last" and " of total" of the paging bar. */
export function rangeText(pageIndex: number, pageSize: number, loaded: number, total: string | null): string {
  const first = loaded === 0 ? 0 : pageIndex * pageSize + 1;
  const last = pageIndex * pageSize + loaded;
  return `${first}–${last}${total ? ` of ${total}` : ''}`;
}

/** The statements of the preview, each ended by ";" and parted by a blank line. */
export function previewText(statements: readonly string[]): string {
  return statements.length === 0 ? '' : `${statements.join(';\n\n')};`;
}

export const appliedNotice = (n: number) => `Applied ${n} change${n === 1 ? '' : 's'}`;
const rowWord = (n: number) => (n === 1 ? 'row' : 'rows');
export const exportedNotice = (n: number, path: string) => `Exported ${n} ${rowWord(n)} to ${path}`;
export const copiedNotice = (n: number) => `Copied ${n} ${rowWord(n)} to clipboard`;

export type EditorExport = 'csv' | 'json' | 'md' | 'sql';
export const EXPORT_LABELS: Record<EditorExport, string> = {
  csv: 'Export as CSV…',
  json: 'Export as JSON…',
  md: 'Export as Markdown…',
  sql: 'Export as SQL INSERT…',
};

/** The apply error as shown above the grid: message, detail, "Hint: " hint. */
export function applyErrorLines(error: { message: string; detail?: string | null; hint?: string | null }): string[] {
  const lines = [error.message];
  if (error.detail) lines.push(error.detail);
  if (error.hint) lines.push(`Hint: ${error.hint}`);
  return lines;
}

export const errorText = (err: unknown): string => {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object' && 'message' in err && typeof (err as { message: unknown }).message === 'string') return (err as { message: string }).message;
  return String(err);
};

