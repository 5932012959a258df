import { CANCELLED, SCRIPT_TIME_LIMIT_MS, callContext, safe, snapshotContext, type ScriptEngine } from '../sandbox';
import { runScriptJob } from './runScript';
import type { SandboxContext } from './scriptApi';

/**
 * Runs scripts in the same engine on the calling thread, for unit tests of
 * the script rules (test runners have no web workers). Never used by the program.
 */
export const inPageEngineForTests: ScriptEngine = async (job, log, context, opts) => {
  const ctx: SandboxContext | null = context
    ? { ...snapshotContext(context), call: (op, args) => callContext(context, op, args).then(safe) }
    : null;
  const out = await runScriptJob(job, log, ctx, { timeLimitMs: opts.timeoutMs ?? SCRIPT_TIME_LIMIT_MS, signal: opts.signal });
  if (out.cancelled) throw new Error(CANCELLED);
  return out;
};
