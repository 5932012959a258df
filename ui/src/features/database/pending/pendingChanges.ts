// The table editor's unsubmitted changes: cell edits of loaded rows, rows
// marked deleted and new rows, kept as one immutable value, and the order in
// which they become change requests (deletes, then updates, then inserts).
import { editText, type CellValue } from '../formats/cellText';
import type { EditValue, RowChange, RowIdentityValues } from '../service/types';

export type CellChange = EditValue;
type RowChanges = Record<string, CellChange>;

export interface PendingChanges {
  edits: Record<string, RowChanges>;
  deleted: Record<string, true>;
  inserts: Record<string, RowChanges>;
  insertOrder: string[];
}

export const EMPTY_PENDING: PendingChanges = { edits: {}, deleted: {}, inserts: {}, insertOrder: [] };

export const NEW_ROW_PREFIX = '$new:';
export const newRowKey = (tempId: string) => NEW_ROW_PREFIX + tempId;
const tempIdOf = (rowKey: string) => (rowKey.startsWith(NEW_ROW_PREFIX) ? rowKey.slice(NEW_ROW_PREFIX.length) : null);

/** The key of a loaded row: its identity columns' [name, text] pairs sorted by name, as JSON. */
export function loadedRowKey(identity: Record<string, CellValue>): string {
  const pairs = Object.keys(identity)
    .sort()
    .map((name) => {
      const v = identity[name];
      return [name, v === null || v === undefined ? null : editText(v)] as const;
    });
  return JSON.stringify(pairs);
}

export type PendingAction =
  | { type: 'editCell'; rowKey: string; column: string; value: string | null }
  | { type: 'setNull'; rowKey: string; column: string }
  | { type: 'setDefault'; rowKey: string; column: string }
  | { type: 'addRow'; tempId: string }
  | { type: 'deleteRows'; rowKeys: string[] }
  | { type: 'undeleteRows'; rowKeys: string[] }
  | { type: 'revertCell'; rowKey: string; column: string }
  | { type: 'revertRow'; rowKey: string }
  | { type: 'revertAll' };

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

function setCell(p: PendingChanges, rowKey: string, column: string, change: CellChange): PendingChanges {
  const temp = tempIdOf(rowKey);
  if (temp !== null) {
    if (!(temp in p.inserts)) return p;
    return { ...p, inserts: { ...p.inserts, [temp]: { ...p.inserts[temp], [column]: change } } };
  }
  return { ...p, edits: { ...p.edits, [rowKey]: { ...(p.edits[rowKey] ?? {}), [column]: change } } };
}

function dropNewRow(p: PendingChanges, temp: string): PendingChanges {
  return { ...p, inserts: without(p.inserts, temp), insertOrder: p.insertOrder.filter((id) => id !== temp) };
}

export function pendingReducer(p: PendingChanges, action: PendingAction): PendingChanges {
  switch (action.type) {
    case 'editCell':
      return setCell(p, action.rowKey, action.column, { kind: 'value', value: action.value });
    case 'setNull':
      return setCell(p, action.rowKey, action.column, { kind: 'value', value: null });
    case 'setDefault':
      return tempIdOf(action.rowKey) === null ? p : setCell(p, action.rowKey, action.column, { kind: 'default' });
    case 'addRow':
      if (action.tempId in p.inserts) return p;
      return { ...p, inserts: { ...p.inserts, [action.tempId]: {} }, insertOrder: [...p.insertOrder, action.tempId] };
    case 'deleteRows': {
      let next = p;
      for (const key of action.rowKeys) {
        const temp = tempIdOf(key);
        next = temp !== null ? dropNewRow(next, temp) : { ...next, deleted: { ...next.deleted, [key]: true } };
      }
      return next;
    }
    case 'undeleteRows': {
      let deleted = p.deleted;
      for (const key of action.rowKeys) deleted = without(deleted, key);
      return deleted === p.deleted ? p : { ...p, deleted };
    }
    case 'revertCell': {
      const temp = tempIdOf(action.rowKey);
      if (temp !== null) {
        const row = p.inserts[temp];
        if (!row) return p;
        return { ...p, inserts: { ...p.inserts, [temp]: without(row, action.column) } };
      }
      const row = p.edits[action.rowKey];
      if (!row) return p;
      const left = without(row, action.column);
      return { ...p, edits: Object.keys(left).length ? { ...p.edits, [action.rowKey]: left } : without(p.edits, action.rowKey) };
    }
    case 'revertRow': {
      const temp = tempIdOf(action.rowKey);
      if (temp !== null) return dropNewRow(p, temp);
      return { ...p, edits: without(p.edits, action.rowKey), deleted: without(p.deleted, action.rowKey) };
    }
    case 'revertAll':
      return EMPTY_PENDING;
    default:
      return p;
  }
}

export const hasAnyPending = (p: PendingChanges) => Object.keys(p.edits).length > 0 || Object.keys(p.deleted).length > 0 || p.insertOrder.length > 0;

export const pendingCount = (p: PendingChanges) => Object.keys(p.edits).length + Object.keys(p.deleted).length + p.insertOrder.length;

export function cellChangeState(p: PendingChanges, rowKey: string, column: string): 'edited' | 'clean' {
  const temp = tempIdOf(rowKey);
  const row = temp !== null ? p.inserts[temp] : p.edits[rowKey];
  return row && column in row ? 'edited' : 'clean';
}

export const isRowDeleted = (p: PendingChanges, rowKey: string) => tempIdOf(rowKey) === null && p.deleted[rowKey] === true;

export type { RowIdentityValues };
export type ChangeRequest = RowChange;

/** The identity a loaded row's key holds (the pairs of `loadedRowKey`), or null. */
export function identityOfRowKey(rowKey: string): RowIdentityValues | null {
  if (tempIdOf(rowKey) !== null) return null;
  let pairs: unknown;
  try {
    pairs = JSON.parse(rowKey);
  } catch {
    return null;
  }
  if (!Array.isArray(pairs) || pairs.length === 0) return null;
  const out: RowIdentityValues = {};
  for (const pair of pairs) {
    if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string') return null;
    if (pair[1] !== null && typeof pair[1] !== 'string') return null;
    out[pair[0]] = pair[1];
  }
  return out;
}

/**
 * The requests to submit, deletes first. A row's identity comes from the
 * loaded page when it is there, else from its key, so edits of rows on other
 * pages are sent too; a row that cannot be identified fails the whole
 * submit (all or none), and the requests stay in the order of `pendingRowKeys`.
 */
export function changeRequests(p: PendingChanges, identityOf: (rowKey: string) => RowIdentityValues | null | undefined = () => null): ChangeRequest[] {
  const identify = (key: string): RowIdentityValues => {
    const identity = identityOf(key) ?? identityOfRowKey(key);
    if (!identity) throw new Error(`a pending change's row can no longer be identified (${key}); nothing was applied`);
    return identity;
  };
  const out: ChangeRequest[] = [];
  for (const key of Object.keys(p.deleted)) out.push({ kind: 'delete', identity: identify(key) });
  for (const [key, set] of Object.entries(p.edits)) {
    if (p.deleted[key]) continue;
    out.push({ kind: 'update', identity: identify(key), set });
  }
  for (const id of p.insertOrder) out.push({ kind: 'insert', values: p.inserts[id] ?? {} });
  return out;
}

/** The rows' keys in the order of `changeRequests` (used to point at the row that failed). */
export function pendingRowKeys(p: PendingChanges): string[] {
  return [...Object.keys(p.deleted), ...Object.keys(p.edits).filter((k) => !p.deleted[k]), ...p.insertOrder.map(newRowKey)];
}
