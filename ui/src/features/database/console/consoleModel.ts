// The SQL console's logic apart from its view: which statements a run takes,
// the result items and output entries a run leaves, the tab labels, the plan
// text of an EXPLAIN, and the stored split between editor and results.
import type { ExecResult } from '../service/types';
import type { CellValue } from '../formats/cellText';
import { singleSourceTable } from '../sqlText/sqlTools';
import { explainText } from '../sqlText/sqlTools';
import { splitStatements, statementAt, statementLines, statementsTouching, type Statement } from '../sqlText/statements';
import type { StoredNotice } from '../service/useDbSessionStore';

export type RunMode = 'statement' | 'selection' | 'all' | 'explain' | 'explain-analyze';

export interface Band {
  startLine: number;
  endLine: number;
  startColumn: number;
  endColumn: number;
}

export interface ResultItem {
  id: string;
  statementText: string;
  outcome: ExecResult;
  at: number;
  durationMs: number | null;
  pinned: boolean;
  band: Band | null;
  isExplain: boolean;
}

export interface OutputEntry {
  id: string;
  at: number;
  kind: 'success' | 'error' | 'notice';
  text: string;
  detail?: string;
}

/** The statements a run of the given mode takes (for EXPLAIN ANALYZE: the one it will ask about). */
export function statementsFor(mode: RunMode, text: string, cursor: number, selection: { start: number; end: number } | null): Statement[] {
  if (mode === 'all') return splitStatements(text);
  if ((mode === 'statement' || mode === 'selection') && selection && selection.start !== selection.end) return statementsTouching(text, selection.start, selection.end);
  const st = statementAt(text, cursor);
  return st ? [st] : [];
}

/** What an EXPLAIN run sends instead of the statement. */
export const explainStatement = (st: Statement, analyze: boolean): Statement => ({ ...st, text: explainText(st.text, analyze) });

let seq = 0;
const entryId = (at: number) => `${at}-${(++seq).toString(36)}${Math.random().toString(36).slice(2, 7)}`;

/** What a run keeps of the results before it: the pinned ones. */
export const keptByRun = (previous: readonly ResultItem[]) => previous.filter((p) => p.pinned);

/** The results after a run: the pinned ones kept in front, the rest replaced. */
export function resultsAfterRun(previous: readonly ResultItem[], outcomes: readonly ExecResult[], ran: readonly Statement[], text: string, at: number, elapsedMs: number, isExplain: boolean): ResultItem[] {
  const items = outcomes.map((outcome, i) => {
    const st = ran[i];
    return {
      id: crypto.randomUUID(),
      statementText: st?.text ?? '',
      outcome,
      at,
      durationMs: outcomes.length === 1 ? elapsedMs : null,
      pinned: false,
      band: st ? statementLines(text, st) : null,
      isExplain,
    };
  });
  return [...keptByRun(previous), ...items];
}

/** The one error result of a run the native side refused as a whole. */
export function resultsAfterFailure(previous: readonly ResultItem[], error: string, ran: readonly Statement[], text: string, at: number, isExplain: boolean): ResultItem[] {
  const item: ResultItem = {
    id: crypto.randomUUID(),
    statementText: ran.map((s) => s.text).join(';\n'),
    outcome: { kind: 'error', error: { sqlstate: null, message: error, detail: null, hint: null, position: null } },
    at,
    durationMs: null,
    pinned: false,
    band: ran[0] ? statementLines(text, ran[0]) : null,
    isExplain,
  };
  return [...keptByRun(previous), item];
}

/** The result ids a run let go of: rows results shown before and no longer kept. */
export function releasedResultIds(previous: readonly ResultItem[], next: readonly ResultItem[]): string[] {
  const kept = new Set(next.map((i) => i.id));
  return previous.filter((i) => !kept.has(i.id) && i.outcome.kind === 'rows').map((i) => (i.outcome as { resultId: string }).resultId);
}

const two = (n: number) => String(n).padStart(2, '0');
export const clock = (at: number) => {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
};

export function summarize(statement: string): string {
  const s = statement.replace(/\s+/g, ' ').trim();
  return s.length > 80 ? `${s.slice(0, 79)}…` : s;
}

const rowsWord = (n: number, more: boolean) => (n === 1 && !more ? 'row' : 'rows');

export function outputEntry(item: ResultItem): OutputEntry {
  const head = `[${clock(item.at)}] ${summarize(item.statementText)} — `;
  const took = item.durationMs !== null ? ` in ${item.durationMs} ms` : '';
  const o = item.outcome;
  if (o.kind === 'error') {
    const e = o.error;
    const detail = [e.detail, e.hint ? `Hint: ${e.hint}` : null, e.position !== null && e.position !== undefined ? `Position: ${e.position}` : null].filter((l): l is string => !!l).join('\n');
    return { id: entryId(item.at), at: item.at, kind: 'error', text: `${head}ERROR ${e.sqlstate ? `${e.sqlstate}: ` : ''}${e.message}`, ...(detail ? { detail } : {}) };
  }
  if (o.kind === 'command') return { id: entryId(item.at), at: item.at, kind: 'success', text: `${head}${o.tag}${took}` };
  const n = o.rows.length;
  return { id: entryId(item.at), at: item.at, kind: 'success', text: `${head}${n}${o.hasMore ? '+' : ''} ${rowsWord(n, o.hasMore)}${took}` };
}

/** An output entry for a step that failed outside a run (a commit, a rollback). */
export const failureEntry = (at: number, what: string, message: string): OutputEntry => ({ id: entryId(at), at, kind: 'error', text: `[${clock(at)}] ${what} — ERROR ${message}` });

/** The answers of a command on a session the native side has lost or no longer knows. */
export function isLostSessionError(err: unknown): boolean {
  const text = String(err instanceof Error ? err.message : err);
  return text === 'DB_SESSION_LOST' || text === 'session not found';
}

export const noticeEntry = (n: StoredNotice): OutputEntry => ({ id: `notice-${n.receivedAt}-${n.message}`, at: n.receivedAt, kind: 'notice', text: `[${clock(n.receivedAt)}] ${n.severity}: ${n.message}` });

/** Run entries and notices together, oldest first. */
export const mergedOutput = (entries: readonly OutputEntry[], notices: readonly StoredNotice[]) => [...entries, ...notices.map(noticeEntry)].sort((a, b) => a.at - b.at);

/** The row count the status bar shows after a run: the last outcome's. */
export function lastRowCount(outcomes: readonly ExecResult[]): { n: number; mode: 'returned' | 'affected' } | null {
  const last = outcomes.at(-1);
  if (!last) return null;
  if (last.kind === 'rows') return { n: last.rows.length, mode: 'returned' };
  if (last.kind === 'command' && last.rowsAffected !== null && last.rowsAffected !== undefined) return { n: last.rowsAffected, mode: 'affected' };
  return null;
}

/** The rows of a result received so far (its first page and those fetched since) and whether more exist. */
export interface LoadedRows {
  rows: CellValue[][];
  hasMore: boolean;
  capped?: boolean;
}

/** The fetched pages of the results still shown. */
export const keptLoaded = (all: Record<string, LoadedRows>, items: readonly ResultItem[]): Record<string, LoadedRows> => Object.fromEntries(items.filter((i) => all[i.id]).map((i) => [i.id, all[i.id]]));

export function resultTabLabel(item: ResultItem, index: number, loaded?: LoadedRows): string {
  const n = index + 1;
  const o = item.outcome;
  if (o.kind === 'command') return `${n}: ${o.tag}`;
  if (o.kind === 'error') return `${n}: Error`;
  const oids = new Set(o.columns.map((c) => c.tableOid));
  const table = !item.isExplain && o.columns.length > 0 && oids.size === 1 && !oids.has(null) ? singleSourceTable(item.statementText) : null;
  if (table) return `Result ${n} · ${table}`;
  const count = loaded?.rows.length ?? o.rows.length;
  const more = loaded?.hasMore ?? o.hasMore;
  return `Result ${n} · ${count}${more ? '+' : ''} ${rowsWord(count, more)}`;
}

/** The plan of an EXPLAIN: the first column of each row of a one-column result. */
export function planText(outcome: ExecResult): string {
  if (outcome.kind !== 'rows' || outcome.columns.length !== 1) return '';
  return outcome.rows
    .map((r) => {
      const v = r[0];
      return v === null || v === undefined ? '' : typeof v === 'string' ? v : JSON.stringify(v);
    })
    .join('\n');
}

export const SPLIT_KEY = 'brevane.console.splitRatio';
export const DEFAULT_SPLIT = 0.45;
export const clampSplit = (r: number) => Math.min(0.85, Math.max(0.15, r));

export function storedSplit(): number {
  try {
    const v = Number(localStorage.getItem(SPLIT_KEY));
    return localStorage.getItem(SPLIT_KEY) !== null && Number.isFinite(v) && v >= 0.15 && v <= 0.85 ? v : DEFAULT_SPLIT;
  } catch {
    return DEFAULT_SPLIT;
  }
}

export function storeSplit(r: number): void {
  try {
    localStorage.setItem(SPLIT_KEY, String(clampSplit(r)));
  } catch {
    // The split is then the default at the next start.
  }
}

/** The saved search path as its schema names. */
export const searchPathNames = (text: unknown): string[] =>
  typeof text === 'string'
    ? text
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean)
    : [];

const LEADING_COMMENTS = /^(?:\s+|--[^\n]*(?:\n|$)|\/\*[\s\S]*?\*\/)*/;

/**
 * Whether the user holds a transaction of their own in auto mode after these
 * statements ran, from whether it held one before: a BEGIN or START
 * TRANSACTION opens one; COMMIT, ROLLBACK, END, ABORT and PREPARE TRANSACTION
 * end it, unless they chain a new one or roll back to a savepoint. The
 * transaction the program opens itself to read a result on to its cap is
 * never the user's.
 */
export function userTransactionAfter(texts: readonly string[], before: boolean): boolean {
  let open = before;
  for (const text of texts) {
    const s = text.replace(LEADING_COMMENTS, '').toLowerCase();
    const word = /^[a-z]+/.exec(s)?.[0] ?? '';
    if (word === 'begin' || (word === 'start' && /^start\s+transaction\b/.test(s))) open = true;
    else if (word === 'commit' || word === 'rollback' || word === 'end' || word === 'abort') {
      if (/^rollback(?:\s+(?:work|transaction))?\s+to\b/.test(s)) continue;
      if (word === 'commit' && /^commit\s+prepared\b/.test(s)) continue;
      if (word === 'rollback' && /^rollback\s+prepared\b/.test(s)) continue;
      open = /\band\s+chain\s*;?\s*$/.test(s) && !/\band\s+no\s+chain\s*;?\s*$/.test(s);
    } else if (word === 'prepare' && /^prepare\s+transaction\b/.test(s)) open = false;
  }
  return open;
}
