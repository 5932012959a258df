// What one user script sees and how it is run: the `brevane` object with its
// request and response views, tests and assertions, the captured console and
// the variable members. Runs inside the sandbox worker; nothing here touches
// the page.

import type { LogFn, RequestView, ResponseInput, TestResultLike } from '@/services/send/types';
import { rewritePmPrefix } from './rewrite';

export type ScriptKind = 'global' | 'pre' | 'post';
export type { LogFn, RequestView, ResponseInput };
export type TestResult = TestResultLike;

/** The script context as the sandbox holds it: a snapshot to read, calls out for changes. */
export interface SandboxContext {
  variables: Record<string, unknown>;
  environment: { id: string; name: string; values: Record<string, unknown> };
  collectionVariables: Record<string, unknown>;
  call(op: string, args: unknown[]): Promise<unknown>;
}

export interface ScriptJob {
  kind: ScriptKind;
  script: string;
  request?: RequestView;
  response?: ResponseInput;
  global?: Record<string, unknown>;
}

export interface ScriptOutcome {
  global?: Record<string, unknown>;
  request?: RequestView;
  modifiedResponse?: { status: number; headers: Record<string, string>; body: string };
  testResults?: TestResult[];
  requestHeaders?: Record<string, string>;
  failed?: boolean;
}

const PREFIX: Record<ScriptKind, string> = {
  global: 'Global script error:',
  pre: 'Pre-request script error:',
  post: 'Post-response script error:',
};
export const errorPrefix = (kind: ScriptKind) => PREFIX[kind];

const asObject = (v: unknown): Record<string, string> =>
  v !== null && typeof v === 'object' ? { ...(v as Record<string, string>) } : {};

function fallbackContext(log: LogFn) {
  const unavailable = (member: string) => {
    const text = `brevane.${member} is not available outside of a script context (ctx was not provided).`;
    log('warn', text);
    return new Error(text);
  };
  const reader = { get: (_n: string) => undefined, has: (_n: string) => false };
  return {
    variables: { ...reader, toObject: () => ({}) },
    environment: {
      id: '',
      name: '',
      ...reader,
      set: () => {
        throw unavailable('environment.set');
      },
      unset: () => {
        throw unavailable('environment.unset');
      },
    },
    collectionVariables: {
      ...reader,
      set: () => {
        throw unavailable('collectionVariables.set');
      },
    },
    sendRequest: () => Promise.reject(unavailable('sendRequest')),
  };
}

function givenContext(ctx: SandboxContext) {
  const has = (o: Record<string, unknown>, n: string) => Object.prototype.hasOwnProperty.call(o, n);
  const env = ctx.environment.values;
  const col = ctx.collectionVariables;
  return {
    variables: {
      get: (n: string) => ctx.variables[n],
      has: (n: string) => has(ctx.variables, n),
      toObject: () => ({ ...ctx.variables }),
    },
    environment: {
      id: ctx.environment.id,
      name: ctx.environment.name,
      get: (n: string) => env[n],
      has: (n: string) => has(env, n),
      set: (n: string, v: unknown) => {
        env[n] = v;
        void ctx.call('environment.set', [n, v]);
      },
      unset: (n: string) => {
        delete env[n];
        void ctx.call('environment.unset', [n]);
      },
    },
    collectionVariables: {
      get: (n: string) => col[n],
      has: (n: string) => has(col, n),
      set: (n: string, v: unknown) => {
        col[n] = v;
        void ctx.call('collectionVariables.set', [n, v]);
      },
    },
    sendRequest: (req: unknown) => ctx.call('sendRequest', [req]),
  };
}

type Compile = (params: string[], body: string) => (...args: unknown[]) => Promise<unknown>;

/** Runs one script to its end; never throws. `compile` builds the async function. */
export async function runScriptJob(job: ScriptJob, log: LogFn, ctx: SandboxContext | null, compile: Compile): Promise<ScriptOutcome> {
  const failures: string[] = [];
  const fail = (text: string): never => {
    failures.push(text);
    throw new Error(text);
  };
  const base = ctx ? givenContext(ctx) : fallbackContext(log);
  const brevane: Record<string, unknown> = { ...base };
  const global: Record<string, unknown> = job.kind === 'global' ? {} : { ...(job.global ?? {}) };
  const tests: { name: string; fn: () => unknown }[] = [];

  // Request view
  const req = job.request ?? { method: '', url: '', headers: {} };
  const reqState = { method: String(req.method), url: String(req.url), headers: asObject(req.headers), body: req.body };
  const sentHeaders = req.headers ?? {};
  if (job.kind === 'pre') {
    const view = {
      get url() {
        return reqState.url;
      },
      set url(v: unknown) {
        reqState.url = String(v);
      },
      get method() {
        return reqState.method;
      },
      set method(v: unknown) {
        reqState.method = String(v);
      },
      get headers() {
        return reqState.headers;
      },
      set headers(v: unknown) {
        reqState.headers = asObject(v);
      },
      get body() {
        return reqState.body;
      },
      set body(v: unknown) {
        reqState.body = v;
      },
    };
    brevane.request = view;
  } else if (job.kind === 'post') {
    const frozen = { method: reqState.method, url: reqState.url, body: reqState.body };
    brevane.request = {
      get url() {
        return frozen.url;
      },
      set url(_v: unknown) {},
      get method() {
        return frozen.method;
      },
      set method(_v: unknown) {},
      get headers() {
        return sentHeaders;
      },
      set headers(_v: unknown) {},
      get body() {
        return frozen.body;
      },
      set body(_v: unknown) {},
    };
  }

  // Response view and tests
  let resState: { status: number; headers: Record<string, string>; body: string } | null = null;
  if (job.kind === 'post') {
    const r = job.response ?? { status: 0, headers: {}, body: '', elapsed_ms: 0 };
    const start = { status: r.status, body: String(r.body ?? ''), elapsed: Number(r.elapsed_ms) };
    const sharedHeaders = asObject(r.headers);
    resState = { status: r.status, headers: sharedHeaders, body: start.body };
    const state = resState;
    const to = {
      have: {
        status: (code: unknown) => {
          if (start.status !== code) fail(`expected status ${start.status} to be ${String(code)}`);
        },
        header: (name: string) => ({
          that: (other?: string) => {
            const key = other !== undefined ? other : name;
            if (!Object.prototype.hasOwnProperty.call(sharedHeaders, key)) fail(`expected header '${name ?? other}' to exist`);
            const value = String(sharedHeaders[key]);
            return {
              to: {
                include: (text: unknown) => {
                  if (!value.includes(String(text))) fail(`expected header to include '${String(text)}'`);
                },
              },
            };
          },
        }),
      },
      be: {
        below: (ms: number) => {
          if (!(start.elapsed < ms)) fail(`expected response time ${start.elapsed} to be below ${ms}`);
        },
        above: (ms: number) => {
          if (!(start.elapsed > ms)) fail(`expected response time ${start.elapsed} to be above ${ms}`);
        },
      },
      include: (text: unknown) => {
        if (!start.body.includes(String(text))) fail(`expected body to include '${String(text)}'`);
      },
    };
    brevane.response = {
      get status() {
        return state.status;
      },
      set status(v: unknown) {
        state.status = Number(v);
      },
      get headers() {
        return state.headers;
      },
      set headers(v: unknown) {
        state.headers = asObject(v);
      },
      get body() {
        return state.body;
      },
      set body(v: unknown) {
        state.body = String(v);
      },
      get responseTime() {
        return start.elapsed;
      },
      set responseTime(_v: unknown) {},
      get elapsed_ms() {
        return start.elapsed;
      },
      set elapsed_ms(_v: unknown) {},
      get size() {
        return r.size;
      },
      set size(_v: unknown) {},
      to,
    };
    brevane.test = (name: string, fn: () => unknown) => {
      tests.push({ name, fn });
    };
    const expect = (value: unknown): unknown => {
      const typeCheck = (type: string) => {
        const t = type.toLowerCase();
        const ok =
          t === 'number'
            ? typeof value === 'number'
            : t === 'string'
              ? typeof value === 'string'
              : t === 'object'
                ? typeof value === 'object' && value !== null
                : t === 'array'
                  ? Array.isArray(value)
                  : true;
        if (!ok) fail(`expected ${String(value)} to be ${t === 'object' || t === 'array' ? 'an' : 'a'} ${t}`);
      };
      return {
        to: {
          be: {
            below: (n: number) => {
              if (!(Number(value) < n)) fail(`expected ${String(value)} to be below ${n}`);
            },
            above: (n: number) => {
              if (!(Number(value) > n)) fail(`expected ${String(value)} to be above ${n}`);
            },
            a: typeCheck,
            an: typeCheck,
            equal: (other: unknown) => {
              if (value !== other) fail(`expected ${JSON.stringify(value)} to equal ${JSON.stringify(other)}`);
            },
          },
          have: {
            property: (key: string) => {
              if (!(key in (value as object))) fail(`expected object to have property '${key}'`);
              return expect((value as Record<string, unknown>)[key]);
            },
            status: (code: unknown) => {
              const s = (value as { status?: unknown })?.status;
              if (s !== code) fail(`expected status ${String(s)} to be ${String(code)}`);
            },
          },
        },
      };
    };
    brevane.expect = expect;
  }

  const consoleObj = {
    log: (...v: unknown[]) => log('log', ...v),
    warn: (...v: unknown[]) => log('warn', ...v),
    error: (...v: unknown[]) => log('error', ...v),
    info: (...v: unknown[]) => log('info', ...v),
  };

  const lead =
    job.kind === 'pre'
      ? 'const request = brevane.request; '
      : job.kind === 'post'
        ? 'const request = brevane.request; const response = brevane.response; '
        : '';
  let failed = false;
  try {
    const fn = compile(['brevane', 'console', 'global'], lead + rewritePmPrefix(job.script));
    await fn(brevane, consoleObj, global);
  } catch (err) {
    failed = true;
    log('error', errorPrefix(job.kind), err);
  }

  if (job.kind === 'global') return { global, failed };
  if (job.kind === 'pre') {
    return { global, failed, request: failed ? { ...req, headers: { ...req.headers } } : { ...reqState, headers: { ...reqState.headers } } };
  }
  const results: TestResult[] = [];
  for (let i = 0; i < tests.length; i++) {
    const t = tests[i];
    failures.length = 0;
    try {
      await t.fn();
      results.push(failures.length === 0 ? { name: t.name, passed: true } : { name: t.name, passed: false, error: failures[0] });
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      results.push({ name: t.name, passed: false, error: message });
    }
  }
  return {
    global,
    failed,
    modifiedResponse: { status: resState!.status, headers: { ...resState!.headers }, body: resState!.body },
    testResults: results,
    requestHeaders: { ...sentHeaders },
  };
}
