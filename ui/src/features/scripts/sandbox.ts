import {
  errorPrefix,
  type LogFn,
  type RequestView,
  type ResponseInput,
  type SandboxContext,
  type ScriptJob,
  type ScriptOutcome,
  type TestResult,
} from './model/scriptApi';

// The page's side of the script sandbox. Every run has a time limit, which
// the worker's script engine keeps; should the worker itself stop answering,
// the page ends it a little later. A cancelled send ends its run at once.

export const SCRIPT_TIME_LIMIT_MS = 30_000;
export const CANCELLED = 'Request cancelled';
/** How long past a run's time limit the page waits for the worker before ending it. */
const WORKER_GRACE_MS = 5000;

/** The context a caller may hand the scripts (the headless runner does). */
export interface ScriptContext {
  variables: { get(n: string): unknown; has(n: string): boolean; toObject(): Record<string, unknown> };
  environment: {
    id: string;
    name: string;
    get(n: string): unknown;
    has(n: string): boolean;
    set(n: string, v: unknown): void;
    unset(n: string): void;
    toObject?(): Record<string, unknown>;
  };
  collectionVariables: {
    get(n: string): unknown;
    has(n: string): boolean;
    set(n: string, v: unknown): void;
    toObject?(): Record<string, unknown>;
    /** Whether there is a collection to write into (without one, set only warns). */
    available?: boolean;
  };
  sendRequest(request: unknown): Promise<unknown>;
  flush?(): Promise<void> | void;
}

export interface RunOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
}

/** Runs one job somewhere isolated; the default is the sandbox worker. */
export type ScriptEngine = (
  job: ScriptJob,
  log: LogFn,
  context: ScriptContext | null,
  opts: RunOptions,
) => Promise<ScriptOutcome>;

export function snapshotContext(c: ScriptContext): Omit<SandboxContext, 'call'> {
  return {
    variables: c.variables.toObject(),
    environment: { id: c.environment.id, name: c.environment.name, values: c.environment.toObject?.() ?? {} },
    collectionVariables: c.collectionVariables.toObject?.() ?? {},
    hasCollection: c.collectionVariables.available !== false,
  };
}

export function callContext(c: ScriptContext, op: string, args: unknown[]): Promise<unknown> {
  try {
    switch (op) {
      case 'environment.set':
        return Promise.resolve(c.environment.set(String(args[0]), args[1]));
      case 'environment.unset':
        return Promise.resolve(c.environment.unset(String(args[0])));
      case 'collectionVariables.set':
        return Promise.resolve(c.collectionVariables.set(String(args[0]), args[1]));
      case 'sendRequest':
        return c.sendRequest(args[0]);
    }
  } catch (err) {
    return Promise.reject(err);
  }
  return Promise.reject(new Error(`unknown call ${op}`));
}

let worker: Worker | null = null;
let nextRun = 1;

function sandboxWorker(): Worker {
  if (!worker) worker = new Worker(new URL('./model/sandbox.worker.ts', import.meta.url), { type: 'module' });
  return worker;
}

function endWorker() {
  worker?.terminate();
  worker = null;
}

/** Starts the sandbox ahead of the first send, so that send does not wait for it. */
export function warmScriptSandbox(): void {
  try {
    if (typeof Worker !== 'undefined') sandboxWorker();
  } catch {
    // started on first use
  }
}

const workerEngine: ScriptEngine = (job, log, context, opts) =>
  new Promise((resolve, reject) => {
    const limit = opts.timeoutMs ?? SCRIPT_TIME_LIMIT_MS;
    let w: Worker;
    try {
      w = sandboxWorker();
    } catch (err) {
      log('error', errorPrefix(job.kind), `the script sandbox could not start: ${String(err)}`);
      resolve({ failed: true });
      return;
    }
    const runId = nextRun++;
    const finish = () => {
      clearTimeout(timer);
      w.removeEventListener('message', onMessage);
      w.removeEventListener('error', onError);
      opts.signal?.removeEventListener('abort', onAbort);
    };
    const onMessage = (e: MessageEvent) => {
      const m = e.data as { type: string; runId?: number; level?: string; values?: unknown[]; outcome?: ScriptOutcome; callId?: number; op?: string; args?: unknown[] };
      if (m.runId !== runId) return;
      if (m.type === 'log') log(m.level ?? 'log', ...(m.values ?? []));
      else if (m.type === 'call' && context) {
        callContext(context, m.op ?? '', m.args ?? []).then(
          (value) => w.postMessage({ type: 'reply', callId: m.callId, ok: true, value: safe(value) }),
          (err) => w.postMessage({ type: 'reply', callId: m.callId, ok: false, value: err instanceof Error ? err.message : String(err) }),
        );
      } else if (m.type === 'done') {
        finish();
        resolve(m.outcome ?? { failed: true });
      }
    };
    const onError = (e: ErrorEvent) => {
      finish();
      endWorker();
      log('error', errorPrefix(job.kind), e.message || 'the script sandbox stopped');
      resolve({ failed: true });
    };
    const onAbort = () => {
      finish();
      endWorker();
      reject(new Error(CANCELLED));
    };
    const timer = setTimeout(() => {
      finish();
      endWorker();
      log('error', errorPrefix(job.kind), `Script timed out after ${Math.round(limit / 1000)} s`);
      resolve({ failed: true });
    }, limit + WORKER_GRACE_MS);
    if (opts.signal?.aborted) {
      onAbort();
      return;
    }
    opts.signal?.addEventListener('abort', onAbort);
    w.addEventListener('message', onMessage);
    w.addEventListener('error', onError);
    w.postMessage({ type: 'run', runId, job, context: context ? snapshotContext(context) : null, timeLimitMs: limit });
  });

export function safe(v: unknown): unknown {
  try {
    return structuredClone(v);
  } catch {
    return JSON.parse(JSON.stringify(v ?? null));
  }
}

let engine: ScriptEngine = workerEngine;
export function setScriptEngine(next: ScriptEngine | null): void {
  engine = next ?? workerEngine;
}

const blank = (s: unknown) => typeof s !== 'string' || s.trim() === '';

export async function runGlobalScript(
  script: string,
  log: LogFn,
  context?: ScriptContext | null,
  opts: RunOptions = {},
): Promise<Record<string, unknown>> {
  if (blank(script)) return {};
  const out = await engine({ kind: 'global', script }, log, context ?? null, opts);
  return out.global ?? {};
}

export async function runPreRequestScript(
  script: string,
  request: RequestView,
  log: LogFn,
  global: Record<string, unknown>,
  context?: ScriptContext | null,
  opts: RunOptions = {},
): Promise<RequestView> {
  if (blank(script)) return request;
  const out = await engine({ kind: 'pre', script, request, global }, log, context ?? null, opts);
  return out.failed || !out.request ? request : out.request;
}

export interface PostScriptResult {
  modifiedResponse: { status: number; headers: Record<string, string>; body: string };
  testResults: TestResult[];
  global: Record<string, unknown>;
  requestHeaders?: Record<string, string>;
}

export async function runPostResponseScript(
  script: string,
  request: RequestView,
  response: ResponseInput,
  log: LogFn,
  global: Record<string, unknown>,
  context?: ScriptContext | null,
  opts: RunOptions = {},
): Promise<PostScriptResult> {
  const out = await engine({ kind: 'post', script, request, response, global }, log, context ?? null, opts);
  return {
    modifiedResponse: out.modifiedResponse ?? { status: response.status, headers: { ...response.headers }, body: response.body },
    testResults: out.testResults ?? [],
    global: out.global ?? global,
    requestHeaders: out.requestHeaders,
  };
}
