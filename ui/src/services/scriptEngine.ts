import {
  newQuickJSWASMModuleFromVariant,
  type QuickJSContext,
  type QuickJSHandle,
  type QuickJSRuntime,
  type QuickJSWASMModule,
} from 'quickjs-emscripten-core';
import releaseSync from '@jitl/quickjs-wasmfile-release-sync';
import guestBase from './scriptGuestBase.js?raw';

// User scripts run in a JavaScript engine of their own, compiled to
// WebAssembly: it has the language's built-ins and nothing of the web
// platform (no network, storage, workers or module loading), so a script
// reaches only what the host hands it. Every run gets a new runtime, so no
// state outlives a run, and each run has a time limit (checked by the
// engine's interrupt handler, so a busy loop ends too) and a memory limit.
//
// The host and the guest talk in text only: the guest source is an
// expression that evaluates to a function of one argument, the host object:
//   call(name, text) -> text | undefined      a synchronous host call
//   callAsync(name, text, resolve, reject)    the host answers later with text
//   setTimeout(fn, ms) -> id, clearTimeout(id)
//   done(text)                                ends the run with that answer

// Room for a script that parses a response body of some megabytes.
export const SCRIPT_MEMORY_LIMIT_BYTES = 128 * 1024 * 1024;
const STACK_LIMIT_BYTES = 1024 * 1024;

export interface GuestHost {
  calls?: Record<string, (arg: string) => string | undefined>;
  asyncCalls?: Record<string, (arg: string) => Promise<string>>;
}

export interface GuestLimits {
  timeLimitMs: number;
  memoryLimitBytes?: number;
  signal?: AbortSignal;
}

export type GuestEnd =
  | { kind: 'done'; value: string }
  | { kind: 'timeout' }
  | { kind: 'cancelled' }
  | { kind: 'error'; message: string };

/** A guest's whole source: the shared helpers, then its own part, both with `host` in scope. */
export const guestSource = (own: string) => `(function (host) {\n'use strict';\n${guestBase}\n${own}\n})`;

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const MAX_RANDOM_BYTES = 65536;

/** The host's side of the helpers every guest has (crypto). */
export const hostHelpers: Required<GuestHost> = {
  calls: {
    randomUUID: () => crypto.randomUUID(),
    randomBytes: (n) => {
      const count = Number(n);
      if (!(count >= 0 && count <= MAX_RANDOM_BYTES)) throw new Error(`getRandomValues: at most ${MAX_RANDOM_BYTES} bytes at a time`);
      return hex(crypto.getRandomValues(new Uint8Array(count)));
    },
  },
  asyncCalls: {
    digest: async (text) => {
      const { name, hex: data } = JSON.parse(text) as { name: string; hex: string };
      const bytes = new Uint8Array((data.match(/../g) ?? []).map((h) => parseInt(h, 16)));
      return hex(new Uint8Array(await crypto.subtle.digest(name, bytes)));
    },
  },
};

/** Hands one console call of a guest (as the guest's `sendLog` wrote it) to `log`. */
export function readLog(text: string, log: (level: string, ...values: unknown[]) => void): undefined {
  const { level, values } = JSON.parse(text) as { level: string; values: { u?: 1; e?: string; s?: string; j?: string }[] };
  log(
    String(level),
    ...values.map((v) => (v.u ? undefined : v.e !== undefined ? v.e : v.s !== undefined ? v.s : JSON.parse(v.j ?? 'null'))),
  );
  return undefined;
}

let loading: Promise<QuickJSWASMModule> | null = null;

/** Loads the engine once; the first script run pays for it, the page's start does not. */
export function loadScriptEngine(): Promise<QuickJSWASMModule> {
  if (!loading) {
    loading = newQuickJSWASMModuleFromVariant(releaseSync);
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

function errorText(ctx: QuickJSContext, handle: QuickJSHandle): string {
  const v = ctx.dump(handle) as unknown;
  if (v && typeof v === 'object' && 'message' in v) {
    const e = v as { name?: unknown; message?: unknown };
    return e.name ? `${String(e.name)}: ${String(e.message)}` : String(e.message);
  }
  return String(v);
}

// The wrapper's executePendingJobs reads which context ran the last job
// through a view of the engine's memory taken before the jobs ran. A job that
// makes the engine's memory grow leaves that view detached: the wrapper then
// reads no context, makes a new one to answer in, and keeps it. Nothing frees
// that context, and a runtime with a context alive cannot be freed (the
// engine aborts on it, and the whole engine is lost), so each one goes as soon
// as it appears. Only this run's own context is ever meant to be there.
function disposeStrayContexts(rt: QuickJSRuntime, own: QuickJSContext) {
  const contexts = (rt as unknown as { contextMap?: Map<unknown, QuickJSContext> }).contextMap;
  if (!contexts) return;
  for (const c of [...contexts.values()]) {
    if (c !== own && c.alive) c.dispose();
  }
}

/** Runs one guest to its end in a fresh runtime; never rejects. */
export async function runGuest(source: string, host: GuestHost, limits: GuestLimits): Promise<GuestEnd> {
  let module: QuickJSWASMModule;
  try {
    module = await loadScriptEngine();
  } catch (err) {
    return { kind: 'error', message: `the script engine could not start: ${err instanceof Error ? err.message : String(err)}` };
  }
  const deadline = Date.now() + limits.timeLimitMs;
  let over = false;
  // The engine lets a script catch an interrupt, so once the limit is hit it
  // stays hit: every later check interrupts again, host calls are refused and
  // whatever the script answers after that, the run has timed out.
  let stopped = false;
  const stopNow = () => {
    if (!stopped && (over || Date.now() > deadline || limits.signal?.aborted)) stopped = true;
    return stopped;
  };
  const refuseWhenStopped = () => {
    if (stopNow()) throw new Error('the script was stopped');
  };
  const rt = module.newRuntime({
    memoryLimitBytes: limits.memoryLimitBytes ?? SCRIPT_MEMORY_LIMIT_BYTES,
    maxStackSizeBytes: STACK_LIMIT_BYTES,
    interruptHandler: stopNow,
  });
  const ctx = rt.newContext();

  // Function handles the host holds on to (timer callbacks, async answers).
  const held = new Set<QuickJSHandle>();
  const timers = new Map<number, ReturnType<typeof setTimeout>>();
  const timerFns = new Map<number, QuickJSHandle>();
  let nextTimer = 1;
  let finish!: (end: GuestEnd) => void;
  const ended = new Promise<GuestEnd>((resolve) => {
    finish = (end) => {
      if (over) return;
      over = true;
      resolve(end);
    };
  });
  const endFor = (fallback: GuestEnd): GuestEnd => {
    if (limits.signal?.aborted) return { kind: 'cancelled' };
    if (stopped || Date.now() > deadline) return { kind: 'timeout' };
    return fallback;
  };

  // Runs what the guest's promises have queued; a job that throws past every
  // handler (an interrupt, the memory limit) ends the run.
  const pump = () => {
    if (over) return;
    const r = rt.executePendingJobs();
    // An error may be one of a stray context's handles: it goes first.
    const message = r.error ? errorText(ctx, r.error) : undefined;
    r.error?.dispose();
    disposeStrayContexts(rt, ctx);
    if (message !== undefined) {
      finish(endFor({ kind: 'error', message }));
    } else if (stopNow()) {
      finish(endFor({ kind: 'error', message: 'the script was stopped' }));
    }
  };
  const callHeld = (fn: QuickJSHandle, arg?: string) => {
    if (over) return;
    const argHandle = arg === undefined ? ctx.undefined : ctx.newString(arg);
    const r = ctx.callFunction(fn, ctx.undefined, argHandle);
    argHandle.dispose();
    if (r.error) {
      const message = errorText(ctx, r.error);
      r.error.dispose();
      finish(endFor({ kind: 'error', message }));
      return;
    }
    r.value.dispose();
    pump();
  };
  const release = (...handles: QuickJSHandle[]) => {
    for (const h of handles) {
      if (held.delete(h)) h.dispose();
    }
  };

  const hostObj = ctx.newObject();
  const fns: [string, QuickJSHandle][] = [
    ['call', ctx.newFunction('call', (nameH, argH) => {
      refuseWhenStopped();
      const fn = host.calls?.[ctx.getString(nameH)];
      if (!fn) throw new Error(`unknown host call ${ctx.getString(nameH)}`);
      const out = fn(ctx.getString(argH));
      return out === undefined ? undefined : ctx.newString(out);
    })],
    ['callAsync', ctx.newFunction('callAsync', (nameH, argH, resH, rejH) => {
      refuseWhenStopped();
      const name = ctx.getString(nameH);
      const fn = host.asyncCalls?.[name];
      const res = resH.dup();
      const rej = rejH.dup();
      held.add(res);
      held.add(rej);
      const answer = fn ? fn(ctx.getString(argH)) : Promise.reject(new Error(`unknown host call ${name}`));
      answer.then(
        (text) => {
          callHeld(res, text);
          release(res, rej);
        },
        (err) => {
          callHeld(rej, err instanceof Error ? err.message : String(err));
          release(res, rej);
        },
      );
    })],
    ['setTimeout', ctx.newFunction('setTimeout', (fnH, msH) => {
      refuseWhenStopped();
      const id = nextTimer++;
      const fn = fnH.dup();
      held.add(fn);
      const ms = msH && ctx.typeof(msH) === 'number' ? Math.max(0, ctx.getNumber(msH)) : 0;
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          timerFns.delete(id);
          callHeld(fn);
          release(fn);
        }, ms),
      );
      timerFns.set(id, fn);
      return ctx.newNumber(id);
    })],
    ['clearTimeout', ctx.newFunction('clearTimeout', (idH) => {
      const id = idH && ctx.typeof(idH) === 'number' ? ctx.getNumber(idH) : -1;
      const t = timers.get(id);
      if (t !== undefined) clearTimeout(t);
      timers.delete(id);
      const fn = timerFns.get(id);
      timerFns.delete(id);
      if (fn) release(fn);
    })],
    ['done', ctx.newFunction('done', (textH) => {
      finish(endFor({ kind: 'done', value: ctx.getString(textH) }));
    })],
  ];
  for (const [name, fn] of fns) {
    ctx.setProp(hostObj, name, fn);
    fn.dispose();
  }

  const onAbort = () => finish({ kind: 'cancelled' });
  limits.signal?.addEventListener('abort', onAbort);
  const timeLeft = Math.max(0, deadline - Date.now());
  const limitTimer = setTimeout(() => finish({ kind: 'timeout' }), timeLeft);

  try {
    if (limits.signal?.aborted) finish({ kind: 'cancelled' });
    else {
      const entry = ctx.evalCode(source, 'script-host.js');
      if (entry.error) {
        const message = errorText(ctx, entry.error);
        entry.error.dispose();
        finish(endFor({ kind: 'error', message }));
      } else {
        const r = ctx.callFunction(entry.value, ctx.undefined, hostObj);
        entry.value.dispose();
        if (r.error) {
          const message = errorText(ctx, r.error);
          r.error.dispose();
          finish(endFor({ kind: 'error', message }));
        } else {
          r.value.dispose();
          pump();
        }
      }
    }
    return await ended;
  } finally {
    over = true;
    clearTimeout(limitTimer);
    limits.signal?.removeEventListener('abort', onAbort);
    for (const t of timers.values()) clearTimeout(t);
    timers.clear();
    timerFns.clear();
    for (const h of held) h.dispose();
    held.clear();
    hostObj.dispose();
    try {
      ctx.dispose();
      rt.dispose();
    } catch {
      // A runtime that cannot be freed cleanly leaves the engine in doubt: the next run loads a new one.
      loading = null;
    }
  }
}
