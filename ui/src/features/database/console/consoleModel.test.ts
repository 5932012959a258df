import { beforeEach, describe, expect, it } from 'vitest';
import type { ExecResult } from '../service/types';
import { splitStatements } from '../sqlText/statements';
import { lastRowCount, outputEntry, planText, releasedResultIds, resultTabLabel, resultsAfterFailure, resultsAfterRun, statementsFor, storedSplit, summarize, SPLIT_KEY, userTransactionAfter } from './consoleModel';

const rows = (n: number, hasMore = false, tableOid: number | null = 5): ExecResult => ({
  kind: 'rows',
  resultId: 'r',
  columns: [{ name: 'a', typeOid: 23, typeName: 'int4', tableOid, columnAttnum: 1 }],
  rows: Array.from({ length: n }, (_, i) => [i]),
  hasMore,
  totalFetched: n,
  capped: false,
});
const error: ExecResult = { kind: 'error', error: { sqlstate: '42P01', message: 'relation "nope" does not exist', detail: null, hint: 'Check the name', position: 15 } };

describe('console runs', () => {
  const text = 'select 1;\nselect * from nope;\nselect 3;';

  it('takes the statement at the cursor, the touched ones of a selection, or all', () => {
    expect(statementsFor('statement', text, 3, null).map((s) => s.text)).toEqual(['select 1']);
    expect(statementsFor('selection', text, 0, { start: 4, end: 14 }).map((s) => s.text)).toEqual(['select 1', 'select * from nope']);
    expect(statementsFor('all', text, 0, null)).toHaveLength(3);
  });

  it('keeps pinned results in front, times a single outcome only, and stops at the failing statement', () => {
    const ran = splitStatements(text);
    const first = resultsAfterRun([], [rows(1)], ran.slice(0, 1), text, 1000, 12, false);
    expect(first[0].durationMs).toBe(12);
    const pinned = [{ ...first[0], pinned: true }];
    const second = resultsAfterRun(pinned, [rows(2), error], ran, text, 2000, 30, false);
    expect(second.map((i) => i.outcome.kind)).toEqual(['rows', 'rows', 'error']);
    expect(second[0]).toBe(pinned[0]);
    expect(second[1].durationMs).toBeNull();
    expect(second[2].band).toEqual({ startLine: 2, endLine: 2, startColumn: 1, endColumn: 19 });
    const failed = resultsAfterFailure(second, 'DB_SESSION_LOST', ran.slice(0, 2), text, 3000, false);
    expect(failed.map((i) => i.outcome.kind)).toEqual(['rows', 'error']);
    expect(failed[1].statementText).toBe('select 1;\nselect * from nope');
  });

  it('lets go of the results a run replaces, keeping the pinned ones', () => {
    const ran = splitStatements(text);
    const withId = (id: string): ExecResult => ({ ...(rows(1) as Extract<ExecResult, { kind: 'rows' }>), resultId: id });
    const first = resultsAfterRun([], [withId('r1'), withId('r2'), error], ran, text, 1000, 12, false);
    const pinned = [{ ...first[0], pinned: true }, first[1], first[2]];
    const second = resultsAfterRun(pinned, [withId('r3')], ran.slice(0, 1), text, 2000, 5, false);
    expect(releasedResultIds(pinned, second)).toEqual(['r2']);
    expect(releasedResultIds(second, resultsAfterFailure(second, 'DB_SESSION_LOST', ran, text, 3000, false))).toEqual(['r3']);
    expect(releasedResultIds(second, second)).toEqual([]);
  });

  it('writes output lines with the error fields and the row counts', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5).getTime();
    const item = (outcome: ExecResult, durationMs: number | null = null, statementText = 'select   *\n from t') => ({ id: 'x', statementText, outcome, at, durationMs, pinned: false, band: null, isExplain: false });
    expect(outputEntry(item(rows(1), 7)).text).toBe('[03:04:05] select * from t — 1 row in 7 ms');
    expect(outputEntry(item(rows(1, true))).text).toBe('[03:04:05] select * from t — 1+ rows');
    expect(outputEntry(item({ kind: 'command', tag: 'INSERT 0 1', rowsAffected: 1 })).text).toBe('[03:04:05] select * from t — INSERT 0 1');
    expect(outputEntry(item(error))).toMatchObject({ kind: 'error', text: '[03:04:05] select * from t — ERROR 42P01: relation "nope" does not exist', detail: 'Hint: Check the name\nPosition: 15' });
    expect(summarize('x'.repeat(100))).toBe(`${'x'.repeat(79)}…`);
    expect(lastRowCount([rows(3), { kind: 'command', tag: 'UPDATE 4', rowsAffected: 4 }])).toEqual({ n: 4, mode: 'affected' });
  });

  it('labels result tabs by table, rows, tag or error', () => {
    const item = (outcome: ExecResult, statementText = 'select * from public.users where id = 1', isExplain = false) => ({ id: 'x', statementText, outcome, at: 0, durationMs: null, pinned: false, band: null, isExplain });
    expect(resultTabLabel(item(rows(2)), 0)).toBe('Result 1 · public.users');
    expect(resultTabLabel(item(rows(1, false, null)), 1)).toBe('Result 2 · 1 row');
    const page = (n: number, hasMore: boolean) => ({ rows: Array.from({ length: n }, () => [1]), hasMore });
    expect(resultTabLabel(item(rows(1, true, null)), 1, page(501, true))).toBe('Result 2 · 501+ rows');
    // Once every page came, no "+".
    expect(resultTabLabel(item(rows(1, true, null)), 1, page(1000, false))).toBe('Result 2 · 1000 rows');
    expect(resultTabLabel(item({ kind: 'command', tag: 'CREATE TABLE', rowsAffected: null }), 2)).toBe('3: CREATE TABLE');
    expect(resultTabLabel(item(error), 3)).toBe('4: Error');
    const plan: ExecResult = { ...rows(0), rows: [['Seq Scan on t  (cost=0.00..1.00 rows=1 width=4)'], [null]] } as ExecResult;
    expect(planText(plan)).toBe('Seq Scan on t  (cost=0.00..1.00 rows=1 width=4)\n');
  });
});

describe('the split', () => {
  beforeEach(() => localStorage.clear());
  it.each([
    [null, 0.45],
    ['0.9', 0.45],
    ['0.3', 0.3],
    ['abc', 0.45],
  ])('a stored %j gives %s', (stored, want) => {
    if (stored !== null) localStorage.setItem(SPLIT_KEY, stored);
    expect(storedSplit()).toBe(want);
  });
});

describe("the user's own transaction in auto mode", () => {
  it.each([
    ['a plain select', ['select * from big'], false, false],
    ['begin', ['BEGIN'], false, true],
    ['start transaction after a comment', ['-- open\n/* x */ START TRANSACTION ISOLATION LEVEL SERIALIZABLE'], false, true],
    ['begin then commit', ['begin', 'insert into t values (1)', 'commit'], false, false],
    ['end and abort', ['end'], true, false],
    ['abort', ['abort'], true, false],
    ['commit and chain keeps one open', ['commit and chain'], true, true],
    ['commit and no chain', ['COMMIT AND NO CHAIN;'], true, false],
    ['rollback to a savepoint keeps it', ['rollback to savepoint a'], true, true],
    ['rollback work to a savepoint keeps it', ['ROLLBACK WORK TO a'], true, true],
    ['prepare transaction ends it', ["prepare transaction 'x'"], true, false],
    ['commit prepared is outside any', ["commit prepared 'x'"], true, true],
    ['a select inside the open one', ['select 1'], true, true],
    ['a word that only starts alike', ['beginning_table_scan()'], false, false],
  ])('%s', (_name, texts, before, after) => {
    expect(userTransactionAfter(texts, before)).toBe(after);
  });
});
