import { EnvironmentNotFoundError, variablesForEnvironment } from '@/features/environments';
import {
  MOCK_STOPPED,
  blankMock,
  deleteMock,
  generateMock,
  mockSaved,
  mockService,
  readConfig,
  readExamples,
  renameMockTabs,
  STARTER_SCRIPT,
  useMockRuntimeStore,
  useMockStore,
  type Mock,
  type MockExample,
  type MockLogEntry,
  type MockRuntimeStatus,
  type MockScenario,
} from '@/features/mocks';
import { showNotification } from '@/stores/useNotificationStore';
import { failed, invalidArgs, notFound } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, capText, toolResult } from '../host/result';
import { isCredentialHeader } from '../host/secrets';
import type { JsonSchema } from '../host/validate';
import { bool, idArg, int, obj, str, workspaceIdArg } from './schemas';
import { findTreeNode } from './tree';

// The workspace's mock servers through the mock store and the mock runtime
// store the Mock Server tab uses: a change shows in its tab at once, and a
// running mock takes it live.

type Options = Record<string, unknown>;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const within = (v: unknown, lo: number, hi: number) => isNumber(v) && v >= lo && v <= hi;
const trimmed = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : undefined);
const bySortOrder = <T extends { sortOrder: number }>(list: T[]) => [...list].sort((a, b) => a.sortOrder - b.sortOrder);

// --- Reads -----------------------------------------------------------------

function maskedHeaders(headers: Record<string, unknown> | undefined): Record<string, unknown> | undefined {
  if (!headers) return headers;
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(headers)) {
    const empty = value === '' || value === null || value === undefined || (Array.isArray(value) && value.length === 0);
    out[name] = isCredentialHeader(name) && !empty ? (Array.isArray(value) ? value.map(() => MASK) : MASK) : value;
  }
  return out;
}

/** A proxy target as read: the password of its user-info part masked. */
export function maskTarget(target: string): string {
  return target.replace(/^([a-z][a-z0-9+.-]*:\/\/[^/?#@:]*:)[^/?#@]*@/i, `$1${MASK}@`);
}

function maskedConfig(config: Options): Options {
  const proxy = config.proxy;
  if (!isObject(proxy) || typeof proxy.target !== 'string') return config;
  return { ...config, proxy: { ...proxy, target: maskTarget(proxy.target) } };
}

const maskedExample = (e: MockExample) => ({
  ...e,
  request: { ...e.request, headers: maskedHeaders(e.request?.headers) },
  response: { ...e.response, headers: maskedHeaders(e.response?.headers) },
});

function runtimeView(id: string) {
  const rt: MockRuntimeStatus = useMockRuntimeStore.getState().runtimeByMockId[id] ?? MOCK_STOPPED;
  const share = useMockRuntimeStore.getState().shareByMockId[id];
  return {
    status: rt.status ?? 'stopped',
    port: rt.port ?? null,
    requestedPort: rt.requestedPort ?? null,
    url: rt.status === 'running' && rt.port != null ? `http://localhost:${rt.port}` : null,
    message: rt.message ?? null,
    share: share && share.status !== 'stopped' ? { status: share.status, publicUrl: share.publicUrl ?? null, message: share.message ?? null } : null,
  };
}

function summary(m: Mock) {
  const rt = runtimeView(m.id);
  return { id: m.id, name: m.name, description: m.description, preferredPort: m.preferredPort, sourceCollectionId: m.sourceCollectionId ?? null, status: rt.status, url: rt.url };
}

const isActiveWorkspace = (workspaceId: string) => workspaceId === requireWorkspaceContext().workspaceId;

async function mocksOf(workspaceId: string): Promise<Mock[]> {
  return isActiveWorkspace(workspaceId) ? useMockStore.getState().mocks : mockService.loadForWorkspace(workspaceId);
}

/** The mock's scenarios in their order, loaded into the store on first use. */
async function storedScenarios(mockId: string): Promise<MockScenario[]> {
  if (!useMockStore.getState().scenariosByMockId[mockId]) await useMockStore.getState().loadScenarios(mockId);
  return bySortOrder(useMockStore.getState().getScenarios(mockId));
}

/** A mock of the active workspace, for every tool that changes or runs one. */
function activeMock(id: unknown): Mock {
  requireWorkspaceContext();
  const mock = useMockStore.getState().getMock(String(id));
  if (!mock) throw notFound(`No mock ${String(id)} in the active workspace (see list_mocks).`);
  return mock;
}

async function scenarioOf(mock: Mock, id: unknown): Promise<{ scenario: MockScenario; all: MockScenario[] }> {
  const all = await storedScenarios(mock.id);
  const scenario = all.find((s) => s.id === id);
  if (!scenario) throw notFound(`No scenario ${String(id)} on mock ${mock.id}.`);
  return { scenario, all };
}

// --- Checks and patches ----------------------------------------------------

/** The example list as stored (methods upper case), or the first problem with it. */
export function checkExamples(list: unknown): MockExample[] {
  if (!Array.isArray(list)) throw invalidArgs('examples must be a list');
  const names = new Set<string>();
  return list.map((e, i) => {
    const req = isObject(e) && isObject(e.request) ? e.request : null;
    const res = isObject(e) && isObject(e.response) ? e.response : null;
    if (!isObject(e) || typeof e.name !== 'string' || e.name === '' || !req || typeof req.method !== 'string' || req.method === '' || typeof req.path !== 'string' || !res)
      throw invalidArgs(`examples[${i}] needs name, request.method, request.path and response`);
    if (!Number.isInteger(res.status) || (res.status as number) < 100 || (res.status as number) > 599) throw invalidArgs(`examples[${i}].response.status must be 100-599`);
    if (typeof res.body !== 'string') throw invalidArgs(`examples[${i}].response.body must be a string`);
    if (names.has(e.name)) throw invalidArgs(`duplicate example name "${e.name}"`);
    names.add(e.name);
    return { ...e, request: { ...req, method: req.method.toUpperCase() }, response: res } as MockExample;
  });
}

/** The stored options with the patch applied: null removes a key, any other value replaces it whole. */
export function patchConfig(stored: Options, patch: Options): Options {
  const next: Options = { ...stored };
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete next[key];
    else next[key] = value;
  }
  // The masked form of the stored proxy target, sent back, keeps the stored one.
  const before = isObject(stored.proxy) ? stored.proxy.target : undefined;
  if (isObject(next.proxy) && typeof before === 'string' && next.proxy.target !== before && next.proxy.target === maskTarget(before))
    next.proxy = { ...next.proxy, target: before };
  return next;
}

export function checkConfig(c: Options): void {
  const present = (k: string) => c[k] !== undefined;
  if ((present('delayMs') && !within(c.delayMs, 0, Infinity)) || (present('jitterMs') && !within(c.jitterMs, 0, Infinity)))
    throw invalidArgs('delayMs/jitterMs must be non-negative numbers');
  if (present('errorRate') && !within(c.errorRate, 0, 1)) throw invalidArgs('errorRate must be a number between 0 and 1');
  if (present('errorStatus') && !(Number.isInteger(c.errorStatus) && within(c.errorStatus, 100, 599))) throw invalidArgs('errorStatus must be an HTTP status (100-599)');
  if (present('rateLimit')) {
    const r = c.rateLimit;
    if (!isObject(r) || !isNumber(r.rps) || r.rps <= 0 || (r.burst !== undefined && !within(r.burst, 0, Infinity)))
      throw invalidArgs('rateLimit.rps must be a positive number (burst non-negative)');
  }
  if (present('chaos')) {
    const ch = isObject(c.chaos) ? c.chaos : {};
    const rate = (v: unknown) => v === undefined || within(v, 0, 1);
    if (!isObject(c.chaos) || !rate(ch.dropRate) || !rate(ch.slowRate) || !(ch.slowMs === undefined || within(ch.slowMs, 0, Infinity)))
      throw invalidArgs('chaos.dropRate/slowRate must be 0..1 and slowMs non-negative');
  }
  if (isObject(c.proxy) && c.proxy.target !== undefined && !(typeof c.proxy.target === 'string' && /^https?:\/\//i.test(c.proxy.target)))
    throw invalidArgs('proxy.target must be an http(s) URL');
  if (present('responseMode') && !['default', 'sequential', 'random'].includes(c.responseMode as string))
    throw invalidArgs('responseMode must be one of default, sequential, random');
}

/** Each given example whose name is stored gets the stored value back for every header it sends as the mask. */
export function unmaskExamples(given: MockExample[], stored: MockExample[]): MockExample[] {
  const restore = (headers: Record<string, unknown> | undefined, from: Record<string, unknown> | undefined) => {
    if (!headers) return headers;
    const out: Record<string, unknown> = {};
    for (const [name, value] of Object.entries(headers)) {
      const old = Object.entries(from ?? {}).find(([k]) => k.toLowerCase() === name.toLowerCase());
      out[name] = value === MASK && old ? old[1] : value;
    }
    return out;
  };
  return given.map((e) => {
    const old = stored.find((s) => s.name === e.name);
    if (!old) return e;
    return {
      ...e,
      request: { ...e.request, headers: restore(e.request.headers, old.request?.headers) as Record<string, string> | undefined },
      response: { ...e.response, headers: restore(e.response.headers, old.response?.headers) },
    };
  });
}

function hotReload(mockId: string): void {
  if (useMockRuntimeStore.getState().runtimeByMockId[mockId]?.status !== 'running') return;
  mockSaved(mockId)
    .then(() => mockService.reload(mockId))
    .catch((e) => console.warn('Failed to hot-reload mock:', e));
}

// --- Logs ------------------------------------------------------------------

function isoTime(value: unknown): string {
  const ms = typeof value === 'number' ? value : Date.parse(String(value));
  return Number.isFinite(ms) ? new Date(ms).toISOString() : String(value);
}

function logEntry(e: MockLogEntry, withBodies: boolean) {
  const base = {
    timestamp: isoTime(e.timestamp),
    method: e.method,
    path: e.path,
    query: e.query ?? {},
    status: e.status,
    durationMs: e.durationMs,
    scenario: e.scenario ?? null,
    matchedExample: e.matchedExample ?? null,
    overlay: e.overlay ?? {},
  };
  if (!withBodies) return base;
  const req = capText(e.requestBody);
  const res = capText(e.responseBody);
  return {
    ...base,
    requestHeaders: maskedHeaders(e.requestHeaders) ?? {},
    responseHeaders: maskedHeaders(e.responseHeaders) ?? {},
    requestBody: req.text,
    responseBody: res.text,
    truncated: e.truncated === true || req.truncated || res.truncated,
  };
}

// --- Schemas ---------------------------------------------------------------

const mockId = idArg('Id of the mock (from list_mocks).');
const scenarioId = idArg('Id of the mock scenario (from get_mock).');
const port = (extra = '') => int(`Preferred local port. If it's busy the runner picks a free one.${extra}`, 1, 65535);
const nullable = (type: string, description: string, extra: JsonSchema = {}): JsonSchema => ({ type: [type, 'null'], description, ...extra });
const rate = (description: string): JsonSchema => ({ type: 'number', minimum: 0, maximum: 1, description });
const config: JsonSchema = {
  type: 'object',
  description: 'Configure-overlay options. Shallow patch: a given key replaces the stored value (nested objects are replaced wholesale), null removes it, omitted keys are kept.',
  properties: {
    cors: nullable('boolean', 'Answer CORS preflights and add permissive CORS headers.'),
    delayMs: nullable('number', 'Base delay added to every response, in ms.', { minimum: 0 }),
    jitterMs: nullable('number', 'Random jitter around delayMs, in ms.', { minimum: 0 }),
    errorRate: nullable('number', 'Fraction 0..1 of requests answered with errorStatus instead of their normal response.', { minimum: 0, maximum: 1 }),
    errorStatus: nullable('integer', 'HTTP status used for injected errors (default 500).', { minimum: 100, maximum: 599 }),
    rateLimit: nullable('object', 'Token-bucket rate limit; excess requests get 429.', {
      properties: { rps: { type: 'number', description: 'Sustained requests per second.' }, burst: { type: 'number', description: 'Bucket size. Defaults to rps.' } },
      required: ['rps'],
    }),
    chaos: nullable('object', 'Chaos injection.', {
      properties: {
        dropRate: rate('Fraction 0..1 of connections dropped without a response.'),
        slowRate: rate('Fraction 0..1 of responses delayed by slowMs.'),
        slowMs: { type: 'number', minimum: 0, description: 'Extra delay for slow responses, in ms.' },
      },
    }),
    proxy: nullable('object', 'Forward requests to a real upstream.', {
      properties: {
        enabled: { type: 'boolean' },
        target: str('Upstream base URL, e.g. "https://api.example.com". Credentials in it are masked on read; sending the masked value back keeps the stored one.'),
        passthroughUnmatched: bool('Only forward requests no route/example matched.'),
      },
    }),
    responseMode: { type: ['string', 'null'], enum: ['default', 'sequential', 'random', null], description: 'Tiebreak among equally-scored brevane.mock.auto() examples.' },
    environmentId: nullable('string', 'Environment whose variables are resolved into brevane.variables on start: an environment id, or "active". null/unset = no variables.'),
  },
};
const headersOf = str('Request headers. Masked values ("***") are restored from the stored example of the same name.');
const exampleSchema = obj(
  {
    name: str('Unique within the scenario; also selectable via the x-mock-response-name request header.', { minLength: 1 }),
    request: obj(
      {
        method: str('HTTP method, upper case.'),
        path: str('Route path, e.g. /users/{{id}} — {{var}} segments act as wildcards.'),
        query: { type: 'object', description: 'Query params that must match.', additionalProperties: { type: 'string' } },
        headers: { type: 'object', description: headersOf.description, additionalProperties: { type: 'string' } },
        body: str(),
      },
      ['method', 'path'],
    ),
    response: obj(
      {
        status: int('HTTP status.', 100, 599),
        headers: { type: 'object', description: headersOf.description, additionalProperties: { type: 'string' } },
        body: str(),
      },
      ['status', 'body'],
    ),
  },
  ['name', 'request', 'response'],
  'A canned request→response pair, matched by brevane.mock.auto() on method + path (+ query).',
);
const examples = (description?: string): JsonSchema => ({ type: 'array', items: exampleSchema, ...(description ? { description } : {}) });
const SCRIPT_TEXT =
  "Scenario script (JavaScript, run by the mock runner — not the request-script sandbox). Routes: brevane.mock.on(method, path, (req, res) => res.status(201).set('X-Id', '1').json({...})); ':name' path segments land in req.params; res also has send(text). brevane.mock.auto() serves this scenario's examples for unmatched requests. brevane.state.get/set/delete persist between requests (per x-mock-session header). brevane.variables holds the resolved environment.";

// --- The tools -------------------------------------------------------------

export const mockTools: ToolDefinition[] = [
  {
    name: 'list_mocks',
    description: 'Lists the mock servers of a workspace with their run status and local URL.',
    inputSchema: obj({ workspaceId: workspaceIdArg }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      return toolResult({ workspaceId, mocks: bySortOrder(await mocksOf(workspaceId)).map(summary) });
    },
  },
  {
    name: 'get_mock',
    description:
      "Returns a mock in full: Configure options (delay/jitter/error injection/rate limit/chaos/CORS/proxy/response mode), every scenario's script (its routes) and examples, and the runtime status/URL. Secret headers and proxy credentials are masked.",
    inputSchema: obj({ mockId, workspaceId: str('Workspace the mock belongs to. Defaults to the active workspace.') }, ['mockId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const active = isActiveWorkspace(workspaceId);
      const mock = (await mocksOf(workspaceId)).find((m) => m.id === args.mockId);
      if (!mock) throw notFound(`No such mock: ${String(args.mockId)}`);
      const scenarios = active ? await storedScenarios(mock.id) : bySortOrder(await mockService.loadScenarios(mock.id));
      return toolResult({
        id: mock.id,
        workspaceId: mock.workspaceId ?? null,
        name: mock.name,
        description: mock.description,
        preferredPort: mock.preferredPort,
        sourceCollectionId: mock.sourceCollectionId ?? null,
        defaultScenarioId: mock.defaultScenarioId ?? null,
        config: maskedConfig(readConfig(mock.config) as Options),
        scenarios: scenarios.map((s) => {
          const list = readExamples(s.examples);
          return { id: s.id, name: s.name, isDefault: s.id === mock.defaultScenarioId, exampleCount: list.length, script: s.script, examples: list.map(maskedExample) };
        }),
        runtime: runtimeView(mock.id),
      });
    },
  },
  {
    name: 'get_mock_logs',
    description:
      'Returns the most recent requests a running (or recently run) mock served, newest first: method, path, status, matched scenario/example, duration and which overlay effects applied. Secret headers are masked.',
    inputSchema: obj({ mockId, limit: int('Max entries. Defaults to 50.', 1, 500), includeBodies: bool('Include headers and (truncated) request/response bodies. Defaults to false.') }, ['mockId']),
    readOnly: true,
    concurrency: 'shared',
    handler: (args) => {
      const mock = activeMock(args.mockId);
      const limit = Math.min(500, Math.max(1, Math.trunc(typeof args.limit === 'number' ? args.limit : 50)));
      const entries = (useMockRuntimeStore.getState().logsByMockId[mock.id] ?? []).slice(0, limit);
      return toolResult({
        mockId: mock.id,
        runtime: runtimeView(mock.id),
        entries: entries.map((e) => logEntry(e, args.includeBodies === true)),
      });
    },
  },
  {
    name: 'create_mock',
    description:
      "Creates a mock server in the active workspace with one scenario. Either give the scenario's script/examples yourself, or pass fromCollectionId to generate it from a collection/folder (one example per request, from its saved snapshots). Does not start it — call start_mock.",
    inputSchema: obj({
      name: str('Defaults to "New Mock" (or "<collection> Mock" with fromCollectionId).', { minLength: 1 }),
      description: str(),
      preferredPort: port(' Defaults to 4500.'),
      config,
      fromCollectionId: str('Collection or folder id to generate the mock from. script/examples then override the generated ones only if given.'),
      scenarioName: str('Name of the initial scenario. Defaults to "default".', { minLength: 1 }),
      script: str(`${SCRIPT_TEXT} Defaults to a starter script.`),
      examples: examples('Examples of the initial scenario.'),
    }),
    handler: async (args) => {
      requireWorkspaceContext();
      const given = args.examples !== undefined ? checkExamples(args.examples) : undefined;
      const options = patchConfig({}, isObject(args.config) ? args.config : {});
      checkConfig(options);
      const store = useMockStore.getState();
      const made = typeof args.fromCollectionId === 'string' && args.fromCollectionId !== '' ? await generateMock(await findTreeNode(args.fromCollectionId, 'folder')) : blankMock(0);
      const mock: Mock = {
        ...made.mock,
        name: trimmed(args.name) ?? made.mock.name,
        description: typeof args.description === 'string' ? args.description : made.mock.description,
        preferredPort: typeof args.preferredPort === 'number' ? args.preferredPort : made.mock.preferredPort,
        config: JSON.stringify(options),
        sortOrder: store.mocks.length,
      };
      const scenario: MockScenario = {
        ...made.scenario,
        name: trimmed(args.scenarioName) ?? made.scenario.name,
        script: typeof args.script === 'string' ? args.script : made.scenario.script,
        examples: given ? JSON.stringify(given) : made.scenario.examples,
      };
      store.addMock(mock);
      store.addScenario(scenario);
      showNotification(`AI created mock "${mock.name}"`);
      return toolResult({ id: mock.id, name: mock.name, preferredPort: mock.preferredPort, scenarioId: scenario.id, created: true });
    },
  },
  {
    name: 'update_mock',
    description:
      "Updates a mock's name, description, preferred port, default scenario and/or Configure options (patched, see config). A running mock gets config changes live; a port change applies on the next start. Edit routes with update_mock_scenario.",
    inputSchema: obj(
      {
        mockId,
        name: str(undefined, { minLength: 1 }),
        description: str(),
        preferredPort: port(),
        defaultScenarioId: { type: ['string', 'null'], description: 'Id of the scenario served by default (null = the first one).' },
        config,
      },
      ['mockId'],
    ),
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      const patch: Partial<Mock> = {};
      if (typeof args.name === 'string') {
        if (args.name.trim() === '') throw invalidArgs('name must not be empty');
        patch.name = args.name.trim();
      }
      if (typeof args.description === 'string') {
        patch.description = args.description;
      }
      if (typeof args.preferredPort === 'number') patch.preferredPort = args.preferredPort;
      if (args.defaultScenarioId !== undefined) {
        if (args.defaultScenarioId !== null && !(await storedScenarios(mock.id)).some((s) => s.id === args.defaultScenarioId))
          throw notFound(`No scenario ${String(args.defaultScenarioId)} on mock ${mock.id}.`);
        patch.defaultScenarioId = args.defaultScenarioId as string | null;
      }
      const stored = readConfig(mock.config) as Options;
      if (isObject(args.config)) {
        const next = patchConfig(stored, args.config);
        checkConfig(next);
        patch.config = JSON.stringify(next);
      }
      if (Object.keys(patch).length === 0) throw invalidArgs('Nothing to update.');
      useMockStore.getState().updateMock(mock.id, patch);
      const running = useMockRuntimeStore.getState().runtimeByMockId[mock.id]?.status === 'running';
      if (running && patch.config !== undefined && patch.config !== mock.config)
        mockSaved(mock.id)
          .then(() => mockService.setConfig(mock.id, patch.config!))
          .catch((e) => console.warn('Failed to push mock config live:', e));
      if (running && patch.defaultScenarioId !== undefined && patch.defaultScenarioId !== mock.defaultScenarioId) hotReload(mock.id);
      if (patch.name && patch.name !== mock.name) renameMockTabs(mock.id, patch.name);
      const now = useMockStore.getState().getMock(mock.id) ?? { ...mock, ...patch };
      showNotification(`AI updated mock "${now.name}"`);
      return toolResult({ ...summary(now), config: maskedConfig(readConfig(now.config) as Options), updated: true });
    },
  },
  {
    name: 'create_mock_scenario',
    description: 'Adds a scenario (an alternative route set: script + examples) to a mock. A running mock is hot-reloaded.',
    inputSchema: obj(
      {
        mockId,
        name: str('Defaults to "scenario-<n>".', { minLength: 1 }),
        script: str(`${SCRIPT_TEXT} Defaults to a starter script.`),
        examples: examples(),
        makeDefault: bool("Make it the mock's default scenario. Defaults to false."),
      },
      ['mockId'],
    ),
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      const list = args.examples !== undefined ? checkExamples(args.examples) : [];
      const existing = await storedScenarios(mock.id);
      const now = Date.now();
      const scenario: MockScenario = {
        id: crypto.randomUUID(),
        mockId: mock.id,
        workspaceId: mock.workspaceId,
        name: trimmed(args.name) ?? `scenario-${existing.length + 1}`,
        script: typeof args.script === 'string' ? args.script : STARTER_SCRIPT,
        examples: JSON.stringify(list),
        sortOrder: existing.length,
        createdAt: now,
        updatedAt: now,
      };
      useMockStore.getState().addScenario(scenario);
      if (args.makeDefault === true) useMockStore.getState().updateMock(mock.id, { defaultScenarioId: scenario.id });
      hotReload(mock.id);
      showNotification(`AI added scenario "${scenario.name}" to mock "${mock.name}"`);
      return toolResult({ id: scenario.id, mockId: mock.id, name: scenario.name, isDefault: args.makeDefault === true, created: true });
    },
  },
  {
    name: 'update_mock_scenario',
    description: 'Edits a mock scenario: rename, replace its script (routes), replace/append/remove examples, or make it the default. A running mock is hot-reloaded.',
    inputSchema: obj(
      {
        mockId,
        scenarioId,
        name: str(undefined, { minLength: 1 }),
        script: str(`REPLACES the whole script. ${SCRIPT_TEXT}`),
        examples: examples('REPLACES the whole example list (applied before removeExamples/appendExamples).'),
        appendExamples: examples('Examples to add; one with an existing name replaces that example.'),
        removeExamples: { type: 'array', items: { type: 'string' }, description: 'Names of examples to remove.' },
        makeDefault: bool("true makes this the mock's default scenario."),
      },
      ['mockId', 'scenarioId'],
    ),
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      const { scenario } = await scenarioOf(mock, args.scenarioId);
      const patch: Partial<MockScenario> = {};
      if (typeof args.name === 'string') {
        if (args.name.trim() === '') throw invalidArgs('name must not be empty');
        patch.name = args.name.trim();
      }
      if (typeof args.script === 'string') {
        patch.script = args.script;
      }
      const stored = readExamples(scenario.examples);
      if (args.examples !== undefined || args.appendExamples !== undefined || args.removeExamples !== undefined) {
        let list = args.examples !== undefined ? unmaskExamples(checkExamples(args.examples), stored) : stored;
        const removed = new Set(Array.isArray(args.removeExamples) ? args.removeExamples.map(String) : []);
        list = list.filter((e) => !removed.has(e.name));
        if (args.appendExamples !== undefined) {
          const added = unmaskExamples(checkExamples(args.appendExamples), stored);
          const names = new Set(added.map((e) => e.name));
          list = [...list.filter((e) => !names.has(e.name)), ...added];
        }
        const checked = checkExamples(list);
        patch.examples = JSON.stringify(checked);
      }
      const makeDefault = args.makeDefault === true && mock.defaultScenarioId !== scenario.id;
      if (Object.keys(patch).length === 0 && !makeDefault) throw invalidArgs('Nothing to update.');
      if (Object.keys(patch).length) useMockStore.getState().updateScenario(scenario.id, { ...patch, updatedAt: Date.now() });
      if (makeDefault) useMockStore.getState().updateMock(mock.id, { defaultScenarioId: scenario.id });
      hotReload(mock.id);
      const name = patch.name ?? scenario.name;
      showNotification(`AI updated scenario "${name}" of mock "${mock.name}"`);
      return toolResult({
        id: scenario.id,
        name,
        isDefault: makeDefault || mock.defaultScenarioId === scenario.id,
        exampleCount: readExamples(patch.examples ?? scenario.examples).length,
        mockId: mock.id,
        updated: true,
      });
    },
  },
  {
    name: 'start_mock',
    description:
      "Starts a mock's local server (no-op if already running) and waits until it listens. Returns status, port and URL (http://localhost:<port>) — the port may differ from preferredPort if that one was busy.",
    inputSchema: obj(
      { mockId, environmentId: str('Environment to resolve into brevane.variables for this start: an id or "active". Defaults to the mock\'s configured environmentId (none if unset).') },
      ['mockId'],
    ),
    idempotent: true,
    timeoutMs: 30_000,
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      if (useMockRuntimeStore.getState().runtimeByMockId[mock.id]?.status === 'running') return toolResult({ id: mock.id, name: mock.name, ...runtimeView(mock.id) });
      const selector = trimmed(args.environmentId) ?? trimmed(readConfig(mock.config).environmentId);
      let variables: Record<string, string> | undefined;
      if (selector) {
        try {
          variables = variablesForEnvironment(null, mock.workspaceId, selector) as Record<string, string>;
        } catch (err) {
          if (err instanceof EnvironmentNotFoundError) throw notFound(`No such environment: ${selector}`);
          throw err;
        }
      }
      await useMockRuntimeStore.getState().start(mock.id, variables);
      const view = runtimeView(mock.id);
      if (view.status === 'error' || view.status === 'crashed') throw failed(`Mock "${mock.name}" failed to start: ${view.message || 'unknown error'}`);
      showNotification(`AI started mock "${mock.name}"${view.url ? ` on ${view.url}` : ''}`);
      return toolResult({ id: mock.id, name: mock.name, ...view });
    },
  },
  {
    name: 'stop_mock',
    description: "Stops a mock's local server (no-op if it isn't running) and waits for it to exit.",
    inputSchema: obj({ mockId }, ['mockId']),
    idempotent: true,
    timeoutMs: 15_000,
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      const live = () => ['running', 'starting'].includes(useMockRuntimeStore.getState().runtimeByMockId[mock.id]?.status ?? 'stopped');
      const wasActive = live();
      await useMockRuntimeStore.getState().stop(mock.id);
      if (wasActive) {
        for (let waited = 0; live() && waited < 5000; waited += 100) await new Promise((r) => setTimeout(r, 100));
        if (live()) await useMockRuntimeStore.getState().refreshRuntime(mock.id);
        showNotification(`AI stopped mock "${mock.name}"`);
      }
      return toolResult({ id: mock.id, name: mock.name, ...runtimeView(mock.id) });
    },
  },
  {
    name: 'delete_mock_scenario',
    description: "Deletes one scenario of a mock. A mock's last remaining scenario cannot be deleted.",
    inputSchema: obj({ mockId, scenarioId }, ['mockId', 'scenarioId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      const { scenario, all } = await scenarioOf(mock, args.scenarioId);
      if (all.length <= 1) throw invalidArgs('A mock needs at least one scenario; delete the mock instead.');
      useMockStore.getState().removeScenario(mock.id, scenario.id);
      if (mock.defaultScenarioId === scenario.id) useMockStore.getState().updateMock(mock.id, { defaultScenarioId: null });
      hotReload(mock.id);
      showNotification(`AI deleted scenario "${scenario.name}" of mock "${mock.name}"`);
      return toolResult({ id: scenario.id, mockId: mock.id, deleted: true });
    },
  },
  {
    name: 'delete_mock',
    description: 'Deletes a mock and all its scenarios, stopping its server (and public share) first if running.',
    inputSchema: obj({ mockId }, ['mockId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      const mock = activeMock(args.mockId);
      await deleteMock(mock.id);
      showNotification(`AI deleted mock "${mock.name}"`);
      return toolResult({ id: mock.id, deleted: true });
    },
  },
];
