import type { Mock, MockScenario } from './api';

// The two JSON texts a mock keeps for its runner (configuration, examples),
// the starter script, the copy of a mock, and the generation of a mock from a
// collection.

export interface MockConfig {
  environmentId?: string;
  responseMode?: 'default' | 'sequential' | 'random';
  cors?: boolean;
  delayMs?: number;
  jitterMs?: number;
  errorRate?: number;
  errorStatus?: number;
  rateLimit?: { rps: number; burst?: number };
  chaos?: { dropRate?: number; slowRate?: number; slowMs?: number };
  proxy?: { enabled?: boolean; target?: string; passthroughUnmatched?: boolean };
}

export interface MockExample {
  name: string;
  request: { method: string; path: string; query?: Record<string, string>; headers?: Record<string, string>; body?: string };
  response: { status: number; headers?: Record<string, unknown>; body: string };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function readConfig(text: string): MockConfig {
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? (v as MockConfig) : {};
  } catch {
    return {};
  }
}

/** Merges a change into the stored configuration: top-level keys replaced, undefined removes. */
export function mergeConfig(text: string, patch: Partial<Record<keyof MockConfig, unknown>>): string {
  const next: Record<string, unknown> = { ...readConfig(text) };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  return JSON.stringify(next);
}

/**
 * The records a duplicate of a mock adds: fresh ids, the name followed by
 * " copy", and the default scenario pointing at its own copy (none when the
 * source had none or it is not among the scenarios given).
 */
export function duplicateRecords(mock: Mock, scenarios: readonly MockScenario[], newId: () => string, now: number): { mock: Mock; scenarios: MockScenario[] } {
  const id = newId();
  const copies = scenarios.map((s) => ({ from: s.id, copy: { ...s, id: newId(), mockId: id, createdAt: now, updatedAt: now } }));
  const defaultCopy = copies.find((c) => c.from === mock.defaultScenarioId)?.copy.id ?? null;
  return {
    mock: { ...mock, id, name: `${mock.name} copy`, defaultScenarioId: defaultCopy, createdAt: now, updatedAt: now },
    scenarios: copies.map((c) => c.copy),
  };
}

/** What a start hands the runner as `brevane.variables`. */
export interface StartEnvironment {
  id: string;
  variables?: Record<string, { key: string; value: string; enabled?: boolean }> | null;
}

/**
 * The variables of a start from the panel: always a map, empty when the
 * configuration names no environment or one that is gone, so the runner
 * never keeps the variables (secrets among them) of an earlier start.
 */
export function startVariables(config: MockConfig, environments: readonly StartEnvironment[], activeEnvironmentId: string | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!config.environmentId) return out;
  const id = config.environmentId === 'active' ? activeEnvironmentId : config.environmentId;
  const env = environments.find((e) => e.id === id);
  for (const v of Object.values(env?.variables ?? {})) if (v.enabled !== false && v.key) out[v.key] = v.value;
  return out;
}

export function readExamples(text: string): MockExample[] {
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? (v as MockExample[]) : [];
  } catch {
    return [];
  }
}

export const STARTER_SCRIPT = `// Define routes with brevane.mock.on(method, path, handler).
// Path segments starting with ":" are captured into req.params.
brevane.mock.on('GET', '/health', (req, res) => {
  res.json({ status: 'ok' });
});

// brevane.state persists between requests, per x-mock-session header or globally.
brevane.mock.on('GET', '/counter', (req, res) => {
  const hits = (brevane.state.get('hits') ?? 0) + 1;
  brevane.state.set('hits', hits);
  res.json({ hits });
});

// Once this scenario has examples, any of them can be matched
// automatically by method, path and query:
// call brevane.mock.auto() to serve them.
// brevane.mock.auto();
`;

/** The path of a request URL, variable references kept as wildcards. */
export function urlToPath(url: string | null | undefined): string {
  if (!url || url.trim() === '') return '/';
  const u = url.trim();
  let path: string;
  const ref = /^\{\{[^}]+\}\}(\/.*)?$/.exec(u);
  if (ref) path = ref[1] ?? '/';
  else {
    const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/]*(\/.*)?$/.exec(u);
    if (scheme) path = scheme[1] ?? '/';
    else if (!u.startsWith('/') && !u.startsWith('{{')) {
      const slash = u.indexOf('/');
      path = slash < 0 ? '/' : u.slice(slash);
    } else path = u;
  }
  const q = path.indexOf('?');
  if (q >= 0) path = path.slice(0, q);
  if (path === '') return '/';
  return path.startsWith('/') ? path : `/${path}`;
}

const DROPPED_HEADERS = new Set([
  'connection',
  'keep-alive',
  'proxy-authenticate',
  'proxy-authorization',
  'te',
  'trailer',
  'transfer-encoding',
  'upgrade',
  'content-length',
  'content-encoding',
  'date',
  'server',
]);

/** Unique names within one generation: "x", "x-2", "x-3"... */
export function nameRegister() {
  const taken = new Set<string>();
  return (text: string) => {
    const base = text.trim() || 'example';
    let name = base;
    for (let n = 2; taken.has(name); n++) name = `${base}-${n}`;
    taken.add(name);
    return name;
  };
}

export interface TreeNode {
  id: string;
  parentId: string | null;
  type: string;
  name: string;
  method?: string;
  sortOrder: number;
}

export interface GenerationSources {
  /** The node's children in tree order. */
  children(id: string): TreeNode[];
  listSnapshots(requestId: string): Promise<{ id: string; name: string }[]>;
  getSnapshot(id: string): Promise<{ name: string; data?: string } | null>;
  loadRequest(id: string): Promise<{ method?: string; url?: string; body_schema?: string | null } | null>;
}

interface Endpoint {
  method: string;
  path: string;
  placeholder: boolean;
}

function exampleFromSnapshot(snap: { name: string; data?: string }, requestName: string, unique: (t: string) => string): MockExample | null {
  let data: unknown;
  try {
    data = JSON.parse(snap.data ?? '');
  } catch {
    return null;
  }
  if (!isObject(data) || !isObject(data.request) || !isObject(data.response)) return null;
  const req = data.request;
  const res = data.response;
  const name = unique(snap.name?.trim() ? snap.name : requestName);
  const method = typeof req.method === 'string' && req.method !== '' ? req.method : 'GET';
  const query: Record<string, string> = {};
  if (Array.isArray(req.queryParams))
    for (const p of req.queryParams as { key?: string; value?: string; enabled?: boolean }[]) {
      if (p.enabled === false) continue;
      const key = (p.key ?? '').trim();
      if (key === '') continue;
      query[key] = p.value ?? '';
    }
  const headers: Record<string, unknown> = {};
  if (isObject(res.headers))
    for (const [k, v] of Object.entries(res.headers)) if (!DROPPED_HEADERS.has(k.toLowerCase())) headers[k] = v;
  const status = typeof res.status === 'number' && res.status !== 0 ? res.status : 200;
  const example: MockExample = {
    name,
    request: { method, path: urlToPath(typeof req.url === 'string' ? req.url : '') },
    response: { status, body: typeof res.body === 'string' ? res.body : '' },
  };
  if (Object.keys(query).length > 0) example.request.query = query;
  if (Object.keys(headers).length > 0) example.response.headers = headers;
  return example;
}

function scriptFor(collectionName: string, endpoints: Endpoint[]): string {
  const lines = [
    `// Generated from "${collectionName}".`,
    "// Every endpoint below is matched automatically against this scenario's",
    '// examples (method + path scoring; {{var}} path segments act as wildcards).',
    '// A request with several examples? Pick one with the x-mock-response-name or',
    '// x-mock-response-code header instead of relying on the default scoring.',
    '//',
    '// Endpoints:',
  ];
  if (endpoints.length === 0) lines.push('//   (none — this collection has no requests)');
  for (const e of endpoints)
    lines.push(`//   ${e.method.padEnd(6)} ${e.path}${e.placeholder ? "  (no snapshot captured — edit this scenario's Examples)" : ''}`);
  lines.push('', 'brevane.mock.auto();');
  return `${lines.join('\n')}\n`;
}

/** Examples and script for a collection (or one request), one request after the other. */
export async function generateFromNode(node: TreeNode, src: GenerationSources): Promise<{ examples: MockExample[]; script: string }> {
  const requests: TreeNode[] = [];
  if (node.type === 'request') requests.push(node);
  else {
    const walk = (id: string) => {
      for (const child of src.children(id)) {
        if (child.type === 'request') requests.push(child);
        else walk(child.id);
      }
    };
    walk(node.id);
  }
  const unique = nameRegister();
  const examples: MockExample[] = [];
  const endpoints: Endpoint[] = [];
  for (const request of requests) {
    let snaps: { id: string; name: string }[] = [];
    try {
      snaps = await src.listSnapshots(request.id);
    } catch {
      snaps = [];
    }
    const found: MockExample[] = [];
    for (const s of snaps) {
      const snap = await src.getSnapshot(s.id);
      if (!snap) continue;
      const ex = exampleFromSnapshot(snap, request.name, unique);
      if (ex) found.push(ex);
    }
    if (found.length > 0) {
      examples.push(...found);
      endpoints.push({ method: found[0].request.method, path: found[0].request.path, placeholder: false });
      continue;
    }
    let item: Awaited<ReturnType<GenerationSources['loadRequest']>> = null;
    try {
      item = await src.loadRequest(request.id);
    } catch {
      item = null;
    }
    const method = item?.method || request.method || 'GET';
    const path = urlToPath(item?.url ?? '');
    let body = '{}';
    const schema = item?.body_schema?.trim();
    if (schema) {
      try {
        JSON.parse(schema);
        body = item!.body_schema!;
      } catch {
        body = '{}';
      }
    }
    examples.push({ name: unique(request.name), request: { method, path }, response: { status: 200, body } });
    endpoints.push({ method, path, placeholder: true });
  }
  return { examples, script: scriptFor(node.name, endpoints) };
}
