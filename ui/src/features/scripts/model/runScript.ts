import { guestSource, hostHelpers, readLog, type GuestLimits, runGuest } from '@/services/scriptEngine';
import { rewritePmPrefix } from './rewrite';
import { errorPrefix, type LogFn, type SandboxContext, type ScriptJob, type ScriptKind, type ScriptOutcome } from './scriptApi';
import requestGuest from './requestGuest.js?raw';
import { HEADER_LIST_METHODS, UNSUPPORTED_GLOBALS } from './scriptSupport';

// How one user script is run: the script object of requestGuest.js (the
// `brevane` object with its request and response views, tests and
// assertions, the captured console and the variable members) inside a fresh
// runtime of the script engine, with the host's side of its calls. Runs in
// the sandbox worker; nothing here touches the page.

const LEAD: Record<ScriptKind, string> = {
  global: '',
  pre: 'const request = brevane.request; ',
  post: 'const request = brevane.request; const response = brevane.response; ',
};

const SOURCE = guestSource(requestGuest);

/** Runs one script to its end in a fresh engine runtime; never throws. */
export async function runScriptJob(job: ScriptJob, log: LogFn, ctx: SandboxContext | null, limits: GuestLimits): Promise<ScriptOutcome> {
  const payload = JSON.stringify({
    kind: job.kind,
    source: LEAD[job.kind] + rewritePmPrefix(job.script),
    errorPrefix: errorPrefix(job.kind),
    request: job.request,
    response: job.response,
    global: job.global,
    unsupportedGlobals: UNSUPPORTED_GLOBALS,
    headerListMethods: HEADER_LIST_METHODS,
    context: ctx
      ? { variables: ctx.variables, environment: ctx.environment, collectionVariables: ctx.collectionVariables, hasCollection: ctx.hasCollection === true }
      : null,
  });
  const end = await runGuest(
    SOURCE,
    {
      calls: { ...hostHelpers.calls, job: () => payload, log: (text) => readLog(text, log) },
      asyncCalls: {
        ...hostHelpers.asyncCalls,
        context: async (text) => {
          if (!ctx) throw new Error('no script context');
          const { op, args } = JSON.parse(text) as { op: string; args: unknown[] };
          const value = await ctx.call(op, args);
          return value === undefined ? '' : JSON.stringify(value);
        },
      },
    },
    limits,
  );
  if (end.kind === 'done') {
    try {
      return JSON.parse(end.value) as ScriptOutcome;
    } catch {
      return { failed: true };
    }
  }
  if (end.kind === 'cancelled') return { failed: true, cancelled: true };
  const why = end.kind === 'timeout' ? `Script timed out after ${Math.round(limits.timeLimitMs / 1000)} s` : end.message;
  log('error', errorPrefix(job.kind), why);
  return { failed: true };
}
