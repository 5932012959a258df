import { durationText, readDuration } from './duration';

// The load-test plan: the in-memory model (durations in milliseconds), its
// JSON text (durations as texts, keys in a fixed order, empty parts left out),
// reading it back, its checks, masking of secrets and its targets.

/* eslint-disable @typescript-eslint/no-explicit-any */
export type Obj = Record<string, any>;
export interface NameValue {
  name: string;
  value: string;
}
export interface Step extends Obj {
  type: string;
  name?: string;
  enabled?: boolean;
  steps?: Step[];
}
export interface ThreadGroup extends Obj {
  name: string;
  load: Obj;
  steps: Step[];
}
export interface Plan extends Obj {
  planVersion: unknown;
  name: string;
  defaults: Obj;
  groups: ThreadGroup[];
}

type Kind = 'v' | 'dur' | 'pairs' | { obj: string } | { list: string };
type Schema = [key: string, kind: Kind][];

const SCHEMAS: Record<string, Schema> = {
  Plan: [['planVersion', 'v'], ['name', 'v'], ['variables', 'v'], ['secrets', 'v'], ['dataSources', { list: 'DataSource' }], ['defaults', { obj: 'Defaults' }], ['groups', { list: 'Group' }], ['thresholds', { list: 'Threshold' }], ['maxRequests', 'v'], ['maxDuration', 'dur']],
  Defaults: [['timeout', 'dur'], ['insecure', 'v'], ['http2', 'v'], ['keepAlive', 'v'], ['followRedirects', 'v'], ['cookieJar', 'v'], ['maxBodyBytes', 'v'], ['headers', 'pairs'], ['userAgent', 'v']],
  Transport: [['timeout', 'dur'], ['insecure', 'v'], ['http2', 'v'], ['keepAlive', 'v']],
  DataSource: [['name', 'v'], ['path', 'v'], ['format', 'v'], ['share', 'v'], ['recycle', 'v'], ['stopAtEOF', 'v'], ['delimiter', 'v'], ['noHeader', 'v'], ['columns', 'v'], ['groups', 'v']],
  Group: [['name', 'v'], ['startAfter', 'dur'], ['load', { obj: 'Load' }], ['variables', 'v'], ['transport', { obj: 'Transport' }], ['iterations', 'v'], ['onError', 'v'], ['steps', { list: 'Step' }]],
  Load: [['kind', 'v'], ['users', 'v'], ['duration', 'dur'], ['rampUp', 'dur'], ['rampDown', 'dur'], ['stages', { list: 'Stage' }], ['maxRPS', 'v'], ['rate', 'v'], ['maxVUs', 'v'], ['preAllocVUs', 'v'], ['startUsers', 'v'], ['step', 'v'], ['stepDuration', 'dur'], ['failRate', 'v'], ['sloLatency', 'dur'], ['spikeUsers', 'v'], ['spikeDuration', 'dur'], ['gracefulStop', 'dur']],
  Stage: [['duration', 'dur'], ['users', 'v']],
  Step: [['type', 'v'], ['name', 'v'], ['enabled', 'v'], ['http', { obj: 'Http' }], ['think', { obj: 'Think' }], ['loop', { obj: 'Loop' }], ['if', { obj: 'If' }], ['ws', { obj: 'Ws' }], ['steps', { list: 'Step' }], ['assertions', { list: 'Assertion' }], ['extractors', { list: 'Extractor' }], ['preScript', 'v'], ['postScript', 'v']],
  Http: [['method', 'v'], ['url', 'v'], ['headers', 'pairs'], ['query', 'pairs'], ['body', { obj: 'Body' }], ['auth', { obj: 'Auth' }], ['timeout', 'dur'], ['followRedirects', 'v'], ['captureBody', 'v'], ['failOnAssertion', 'v'], ['maxBodyBytes', 'v'], ['successStatus', 'v']],
  Body: [['type', 'v'], ['content', 'v'], ['contentType', 'v'], ['file', 'v'], ['fields', 'pairs'], ['query', 'v'], ['variables', 'v'], ['service', 'v'], ['method', 'v']],
  Auth: [['type', 'v'], ['token', 'v'], ['username', 'v'], ['password', 'v']],
  Think: [['kind', 'v'], ['duration', 'dur'], ['min', 'dur'], ['max', 'dur'], ['mean', 'dur'], ['stdDev', 'dur']],
  Loop: [['count', 'v'], ['while', 'v'], ['maxIterations', 'v']],
  If: [['expression', 'v'], ['else', { list: 'Step' }]],
  Ws: [['action', 'v'], ['url', 'v'], ['headers', 'pairs'], ['payload', 'v'], ['binary', 'v'], ['match', 'v'], ['regex', 'v'], ['timeout', 'dur'], ['connId', 'v']],
  Assertion: [['type', 'v'], ['name', 'v'], ['not', 'v'], ['status', 'v'], ['range', 'v'], ['header', 'v'], ['value', 'v'], ['pattern', 'v'], ['path', 'v'], ['op', 'v'], ['max', 'dur'], ['maxBytes', 'v']],
  Extractor: [['type', 'v'], ['var', 'v'], ['path', 'v'], ['pattern', 'v'], ['group', 'v'], ['header', 'v'], ['cookie', 'v'], ['match', 'v'], ['default', 'v'], ['required', 'v']],
  Threshold: [['expr', 'v'], ['metric', 'v'], ['op', 'v'], ['value', 'v'], ['label', 'v'], ['group', 'v'], ['abortOnFail', 'v'], ['delayAbortEval', 'dur']],
};

export const STEP_TYPES = ['http', 'think', 'loop', 'if', 'transaction', 'parallel', 'ws'] as const;
const TYPED_KEY: Record<string, string> = { http: 'http', think: 'think', loop: 'loop', if: 'if', ws: 'ws' };
const CONTAINERS = new Set(['loop', 'if', 'transaction', 'parallel']);
export const isContainer = (type: string) => CONTAINERS.has(type);

const isEmpty = (v: unknown) =>
  v === undefined || (Array.isArray(v) && v.length === 0) || (v !== null && typeof v === 'object' && !Array.isArray(v) && Object.keys(v).length === 0);

function writeObj(type: string, value: Obj): Obj {
  const out: Obj = {};
  for (const [key, kind] of SCHEMAS[type]) {
    if (type === 'Step' && TYPED_KEY[key] && TYPED_KEY[value.type] !== key) continue;
    if (type === 'Body' && (key === 'query' || key === 'variables') && value.type !== 'graphql') continue;
    if (type === 'Body' && (key === 'service' || key === 'method') && value.type !== 'grpc') continue;
    const v = value[key];
    if (v === undefined) continue;
    let w: unknown;
    if (kind === 'v') w = v;
    else if (kind === 'dur') w = durationText(Number(v));
    else if (kind === 'pairs') w = (v as NameValue[]).map((p) => ({ name: p.name, value: p.value }));
    else if ('obj' in kind) w = writeObj(kind.obj, v);
    else w = (v as Obj[]).map((x) => writeObj(kind.list, x));
    if (type !== 'Stage' && isEmpty(w)) continue;
    out[key] = w;
  }
  return out;
}

/** The plan's JSON value in the written form; `planText` is its compact text. */
export function writePlanValue(plan: Plan): Obj {
  const out = writeObj('Plan', plan);
  if (!('defaults' in out)) out.defaults = {};
  if (!('groups' in out)) out.groups = [];
  return out;
}
export const planText = (plan: Plan): string => JSON.stringify(writePlanValue(plan));

class ReadError extends Error {}
const fail = (msg: string): never => {
  throw new ReadError(msg);
};
const isObject = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

function readObj(type: string, v: unknown, at: string): Obj {
  if (!isObject(v)) fail(`parsePlan: expected an object at ${at}`);
  const src = v as Obj;
  const out: Obj = {};
  for (const [key, kind] of SCHEMAS[type]) {
    const x = src[key];
    if (x === undefined || x === null) continue;
    if (kind === 'v') out[key] = x;
    else if (kind === 'dur') out[key] = readDuration(x);
    else if (kind === 'pairs') out[key] = Array.isArray(x) ? x.map((p: Obj) => ({ name: String(p?.name ?? ''), value: String(p?.value ?? '') })) : [];
    else if ('obj' in kind) out[key] = readObj(kind.obj, x, objLocation(kind.obj, key, at));
    else if (Array.isArray(x)) out[key] = x.map((e, i) => readObj(kind.list, e, listLocation(kind.list, key, at, i)));
  }
  if (type === 'Step') {
    const typed = TYPED_KEY[out.type];
    if (typed && !out[typed]) fail(`parsePlan: expected an object at ${at}.${typed}`);
    out.steps ??= [];
  }
  if (type === 'Group') {
    if (!out.load) fail(`parsePlan: expected an object at ${at}.load`);
    out.name ??= '';
    out.steps ??= [];
  }
  if (type === 'Http') out.method ??= 'GET';
  if (type === 'Stage') out.duration ??= 0;
  return out;
}

function objLocation(type: string, key: string, at: string): string {
  if (type === 'Transport') return 'transport';
  if (type === 'Body') return 'body';
  if (type === 'Auth') return 'auth';
  if (type === 'Defaults') return 'defaults';
  return at === '$' ? key : `${at}.${key}`;
}
function listLocation(type: string, key: string, at: string, i: number): string {
  if (type === 'Stage') return 'stage';
  if (at === '$') return `${key}[${i}]`;
  if (type === 'Step' && key === 'else') return `${at}.else[${i}]`;
  return `${at}.${key}[${i}]`;
}

/** Reads a plan text or value (a file, an item's data, a history record). */
export function readPlan(input: string | unknown): Plan {
  let value = input;
  if (typeof input === 'string') {
    try {
      value = JSON.parse(input);
    } catch (err) {
      throw new Error(`parsePlan: invalid JSON: ${(err as Error).message}`);
    }
  }
  if (!isObject(value)) fail('parsePlan: expected an object at $');
  if (!('planVersion' in (value as Obj))) fail('parsePlan: missing required field "planVersion"');
  const plan = readObj('Plan', value, '$') as Plan;
  plan.planVersion = (value as Obj).planVersion;
  plan.name ??= '';
  plan.groups ??= [];
  plan.defaults ??= {};
  // Step and group locations go through their own path (the groups' "if" branches).
  return plan;
}

export interface Finding {
  location: string;
  message: string;
}

const blank = (s: unknown) => typeof s !== 'string' || s.trim() === '';
const LOAD_KINDS = ['load', 'stages', 'arrival', 'capacity', 'spike', 'soak'];
const ON_ERROR = ['continue', 'stopIteration', 'stopVU', 'stopTest'];
const ASSERTIONS = ['status', 'header', 'bodyContains', 'bodyRegex', 'jsonpath', 'responseTime', 'size'];
const EXTRACTORS = ['jsonpath', 'regex', 'header', 'cookie'];
const WS_ACTIONS = ['connect', 'send', 'expect', 'close'];

function checkSteps(steps: Step[] | undefined, at: (j: number) => string, out: Finding[]) {
  (steps ?? []).forEach((s, j) => {
    const loc = at(j);
    const add = (where: string, message: string) => out.push({ location: loc + where, message });
    if (!(STEP_TYPES as readonly string[]).includes(s.type)) add('.type', `unknown type "${s.type}"`);
    const typed = TYPED_KEY[s.type];
    if (typed && !s[typed]) add(`.${typed}`, `required for type "${s.type}"`);
    if (s.type === 'http' && s.http) {
      if (blank(s.http.url)) add('.http.url', 'required');
      const b = s.http.body;
      if (b?.type === 'graphql' && blank(b.query)) add('.http.body.query', 'required for type "graphql"');
      if (b?.type === 'grpc') {
        if (blank(b.service)) add('.http.body.service', 'required for type "grpc"');
        if (blank(b.method)) add('.http.body.method', 'required for type "grpc"');
      }
    }
    if (s.type === 'ws' && s.ws) {
      const w = s.ws;
      if (!WS_ACTIONS.includes(w.action)) add('.ws.action', `unknown action "${w.action}"`);
      if (w.action === 'connect' && blank(w.url)) add('.ws.url', 'required for action "connect"');
      if (w.action === 'send' && (typeof w.payload !== 'string' || w.payload === '')) add('.ws.payload', 'required for action "send"');
      if (w.action === 'expect' && blank(w.match)) add('.ws.match', 'required for action "expect"');
    }
    (s.assertions ?? []).forEach((a: Obj, k: number) => {
      if (!ASSERTIONS.includes(a.type)) add(`.assertions[${k}].type`, `unknown type "${a.type}"`);
    });
    (s.extractors ?? []).forEach((e: Obj, k: number) => {
      if (!EXTRACTORS.includes(e.type)) add(`.extractors[${k}].type`, `unknown type "${e.type}"`);
      if (blank(e.var)) add(`.extractors[${k}].var`, 'required');
    });
    checkSteps(s.steps, (i) => `${loc}.steps[${i}]`, out);
    if (s.type === 'if') checkSteps(s.if?.else, (i) => `${loc}.if.else[${i}]`, out);
  });
}

export function checkPlan(plan: Plan): Finding[] {
  const out: Finding[] = [];
  if (plan.planVersion !== 1) out.push({ location: 'planVersion', message: `unsupported version ${JSON.stringify(plan.planVersion)}, want 1` });
  if (blank(plan.name)) out.push({ location: 'name', message: 'required' });
  (plan.dataSources ?? []).forEach((d: Obj, i: number) => {
    if (blank(d.name)) out.push({ location: `dataSources[${i}].name`, message: 'required' });
    if (blank(d.path)) out.push({ location: `dataSources[${i}].path`, message: 'required' });
    if (!['csv', 'json'].includes(d.format)) out.push({ location: `dataSources[${i}].format`, message: `unknown format "${d.format ?? ''}"` });
    if (!['all', 'thread', 'random', 'once'].includes(d.share)) out.push({ location: `dataSources[${i}].share`, message: `unknown share "${d.share ?? ''}"` });
  });
  if (plan.groups.length === 0) out.push({ location: 'groups', message: 'at least one thread group is required' });
  plan.groups.forEach((g, i) => {
    if (blank(g.name)) out.push({ location: `groups[${i}].name`, message: 'required' });
    if (!LOAD_KINDS.includes(g.load?.kind)) out.push({ location: `groups[${i}].load.kind`, message: `unknown kind "${g.load?.kind ?? ''}"` });
    if (g.onError !== undefined && !ON_ERROR.includes(g.onError)) out.push({ location: `groups[${i}].onError`, message: `unknown value "${g.onError}"` });
    checkSteps(g.steps, (j) => `groups[${i}].steps[${j}]`, out);
  });
  return out;
}

export function maskPlan(plan: Plan): Plan {
  const copy: Plan = structuredClone(plan);
  const vars = copy.variables as Record<string, string> | undefined;
  for (const name of (copy.secrets as string[] | undefined) ?? []) if (vars && name in vars) vars[name] = '***';
  // Step auth carries credentials as well; an export without secrets leaves them blank.
  const blankAuth = (steps: Step[] | undefined) => {
    for (const s of steps ?? []) {
      const auth = s.http?.auth;
      if (auth) {
        if (auth.token !== undefined) auth.token = '';
        if (auth.password !== undefined) auth.password = '';
      }
      blankAuth(s.steps);
      blankAuth(s.if?.else);
    }
  };
  for (const g of copy.groups) blankAuth(g.steps);
  return copy;
}

function walk(steps: Step[] | undefined, visit: (s: Step) => void) {
  for (const s of steps ?? []) {
    visit(s);
    walk(s.steps, visit);
    if (s.type === 'if') walk(s.if?.else, visit);
  }
}

/** Every URL the plan sends to, in step order: HTTP steps and WebSocket connections. */
export function planTargets(plan: Plan): string[] {
  const out: string[] = [];
  for (const g of plan.groups)
    walk(g.steps, (s) => {
      if (s.type === 'http' && !blank(s.http?.url)) out.push(s.http!.url);
      if (s.type === 'ws' && s.ws?.action === 'connect' && !blank(s.ws?.url)) out.push(s.ws!.url);
    });
  return out;
}

/** What a run of the plan executes or reads from disk: scripts and file paths, as one text. */
export function planOutsideInputs(plan: Plan): string[] {
  const out: string[] = [];
  for (const d of (plan.dataSources ?? []) as Obj[]) if (!blank(d.path)) out.push(`data source file ${d.path}`);
  for (const g of plan.groups)
    walk(g.steps, (s) => {
      const name = s.name || s.http?.url || s.type;
      if (!blank(s.preScript)) out.push(`pre-request script of ${name}`);
      if (!blank(s.postScript)) out.push(`post-response script of ${name}`);
      if (s.http?.body?.type === 'file' && !blank(s.http.body.file)) out.push(`body file ${s.http.body.file}`);
    });
  return out;
}

/** A fingerprint of the plan's scripts and paths, to remember which ones the user accepted. */
export function outsideInputsKey(plan: Plan): string {
  const parts: unknown[] = [((plan.dataSources ?? []) as Obj[]).map((d) => d.path ?? '')];
  for (const g of plan.groups) walk(g.steps, (s) => parts.push([s.preScript ?? '', s.postScript ?? '', s.http?.body?.type === 'file' ? s.http.body.file : '']));
  return JSON.stringify(parts);
}

export function newThreadGroup(name: string): ThreadGroup {
  return { name, load: { kind: 'load', users: 1, duration: 30_000 }, onError: 'continue', steps: [] };
}

export function newPlan(name: string): Plan {
  return { planVersion: 1, name: name.trim() || 'untitled', defaults: { timeout: 30_000 }, groups: [newThreadGroup('default')] };
}

export const LOAD_DEFAULTS: Record<string, Obj> = {
  load: { users: 1, duration: 30_000 },
  stages: { stages: [] },
  arrival: { rate: 1, maxVUs: 10, preAllocVUs: 1 },
  capacity: { startUsers: 1, step: 1, stepDuration: 10_000, failRate: 0.05, sloLatency: 1000 },
  spike: { users: 1, spikeUsers: 10, spikeDuration: 10_000 },
  soak: { duration: 60_000 },
};

export function newStep(type: string): Step {
  switch (type) {
    case 'http':
      return { type, http: { method: 'GET', url: '' } };
    case 'think':
      return { type, think: { kind: 'fixed', duration: 1000 } };
    case 'loop':
      return { type, loop: { count: 1 }, steps: [] };
    case 'if':
      return { type, if: { expression: '' }, steps: [] };
    case 'ws':
      return { type, ws: { action: 'connect' } };
    default:
      return { type, steps: [] };
  }
}
