// EXPLAIN ANALYZE runs the statement for real, and a SELECT can call
// functions that write. The console runs it so that nothing it does stays:
// inside a transaction it rolls back, or, when the user's own transaction is
// open, between a savepoint and a rollback to it, so that transaction goes on
// as it was.
import type { ExecResult, TxMode, TxState } from '../service/types';

export const EXPLAIN_SAVEPOINT = 'brevane_explain_analyze';

export interface ExplainAnalyzeDeps {
  execute(stmts: string[]): Promise<ExecResult[]>;
  setMode(mode: TxMode): Promise<void>;
  rollback(): Promise<void>;
}

export interface ExplainAnalyzeRun {
  /** The EXPLAIN's outcome, or the error of the step that kept it from running. */
  outcome: ExecResult;
  /** Why what the statement did may not have been undone, or null when it was. */
  undoError: string | null;
  /** The session's transaction mode afterwards (the caller's, unless restoring it failed). */
  mode: TxMode;
}

const message = (err: unknown) => String(err instanceof Error ? err.message : err);
const failed = (outcomes: readonly ExecResult[]) => outcomes.find((o) => o.kind === 'error');
const errorText = (o: ExecResult | undefined) => (o?.kind === 'error' ? o.error.message : null);

/** The outcome at the EXPLAIN's place in the list, or the error that stopped the list before it. */
function explainOutcome(outcomes: readonly ExecResult[], at: number): ExecResult {
  const o = outcomes[at] ?? failed(outcomes) ?? outcomes.at(-1);
  if (!o) throw new Error('the statement gave no outcome');
  return o;
}

/**
 * Runs `sql` (an EXPLAIN ANALYZE) and undoes whatever it wrote. In auto mode the
 * session is switched to manual for the one statement, which then runs in a
 * transaction of its own that is rolled back; in manual mode without an open
 * transaction it is wrapped in BEGIN and ROLLBACK; with one open, in a savepoint
 * and a rollback to it. A failure of the run itself rejects (after the undo).
 */
export async function runExplainAnalyze(deps: ExplainAnalyzeDeps, sql: string, mode: TxMode, txState: TxState): Promise<ExplainAnalyzeRun> {
  if (mode === 'auto') {
    await deps.setMode('manual');
    let outcomes: ExecResult[] | null = null;
    let runError: unknown = null;
    try {
      outcomes = await deps.execute([sql]);
    } catch (err) {
      runError = err;
    }
    let undoError: string | null = null;
    try {
      await deps.rollback();
    } catch (err) {
      undoError = message(err);
    }
    let after: TxMode = 'auto';
    try {
      await deps.setMode('auto');
    } catch {
      after = 'manual';
    }
    if (!outcomes) throw runError;
    return { outcome: explainOutcome(outcomes, 0), undoError, mode: after };
  }

  if (txState === 'idle') {
    let outcomes: ExecResult[];
    try {
      outcomes = await deps.execute(['BEGIN', sql, 'ROLLBACK']);
    } catch (err) {
      await deps.rollback().catch(() => {});
      throw err;
    }
    let undoError: string | null = null;
    if (failed(outcomes)) {
      try {
        await deps.rollback();
      } catch (err) {
        undoError = message(err);
      }
    }
    return { outcome: explainOutcome(outcomes, 1), undoError, mode };
  }

  const outcomes = await deps.execute([`SAVEPOINT ${EXPLAIN_SAVEPOINT}`, sql, `ROLLBACK TO SAVEPOINT ${EXPLAIN_SAVEPOINT}`, `RELEASE SAVEPOINT ${EXPLAIN_SAVEPOINT}`]);
  let undoError: string | null = null;
  // The savepoint was made but the list stopped before going back to it.
  if (outcomes.length >= 2 && outcomes.length < 4) {
    try {
      undoError = errorText(failed(await deps.execute([`ROLLBACK TO SAVEPOINT ${EXPLAIN_SAVEPOINT}`, `RELEASE SAVEPOINT ${EXPLAIN_SAVEPOINT}`])));
    } catch (err) {
      undoError = message(err);
    }
  }
  return { outcome: explainOutcome(outcomes, 1), undoError, mode };
}
