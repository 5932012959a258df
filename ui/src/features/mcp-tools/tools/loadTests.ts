import { childrenOf, itemService, useCollectionStore, type CollectionNode, type Item } from '@/features/collections';
import { EnvironmentNotFoundError, referencedNames, resolveVariables, variablesForEnvironment } from '@/features/environments';
import {
  END_STATES,
  LOAD_SCENARIOS,
  checkPlan,
  hostOf,
  isPrivateHost,
  loadTestItemData,
  loadTestSettingsOf,
  maskPlan,
  newPlan,
  noteRunStart,
  planFromNode,
  planTargets,
  planText,
  readPlan,
  reportPath,
  saveEndedRun,
  subscribeLoadTestEvents,
  useLoadTestRunsStore,
  type LoadTestConfig,
  type Plan,
  type RunEntry,
  type Snapshot,
  type Step,
} from '@/features/load-tests';
import { redactSecrets } from '@/services/redact';
import { secretMasker } from '@/services/secretMask';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { showNotification } from '@/stores/useNotificationStore';
import { mcpToolsApi } from '../api';
import { failed, forbidden, invalidArgs, messageOf, notFound } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { toolResult } from '../host/result';
import type { JsonSchema } from '../host/validate';
import { verifiedTargetService } from '../verifiedTargetService';
import { itemKind } from './requestModel';
import { bool, environmentIdArg, idArg, int, methodArg, obj, str } from './schemas';
import { findTreeNode, flushPendingSaves, syncOpenTab, upsertTreeNode } from './tree';

// Load tests are tree items of kind "loadtest", run by the load-test program
// through the run store the Load Test tab uses. A target that is not local or
// private must be a verified domain or address of the account: its URL is
// checked as it will be sent, variables filled in, and a host that is only
// known once the run is under way is checked by the load-test program as
// each request goes out.

type Args = Record<string, unknown>;
type Mode = 'simple' | 'plan';
interface Settings {
  users: number;
  requests: number;
  durationSecs: number;
  scenario: string;
  insecure: boolean;
}
interface LoadTest {
  node: CollectionNode;
  item: Item;
  name: string;
  method: string;
  url: string;
  settings: Settings;
  plan: Plan | null;
  activeSubView: string;
  workspaceId: string;
}

const SIMPLE_PARAMS = ['scenario', 'users', 'requests', 'durationSecs', 'insecure'] as const;
const PLAN_ONLY = ['rampUpSecs', 'startUsers', 'step', 'stepDurationSecs', 'failRate', 'sloLatencyMs', 'spikeUsers', 'spikeDurationSecs'] as const;
/** The native side answers a call within 600 s; a wait that ends before that still reaches the assistant. */
export const LONGEST_WAIT_MS = 540_000;
const HISTORY_WATCH_MS = 24 * 60 * 60 * 1000;
const SAMPLE_LIMIT = 500;

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
const isOver = (r: RunEntry | undefined) => !r || END_STATES.includes(r.status);
const planOnlyGiven = (args: Args) => PLAN_ONLY.filter((k) => args[k] !== undefined);
const hostOrUrl = (url: string) => hostOf(url) || url;

// --- Reading and writing the item -----------------------------------------

async function loadTestOf(id: unknown): Promise<LoadTest> {
  const node = await findTreeNode(String(id), 'request');
  const item = await itemService.getItem(node.id);
  if (!item) throw notFound(`No such load test: ${node.id}`);
  const kind = itemKind(item, node);
  if (kind !== 'loadtest') throw invalidArgs(`Item ${node.id} is a "${kind}" item, not a load test.`);
  const data = (item.data ?? {}) as Record<string, unknown>;
  const meta = loadTestSettingsOf({ name: item.name, meta: data });
  let plan: Plan | null = null;
  if (isObject(data.plan))
    try {
      plan = readPlan(data.plan);
    } catch {
      plan = null;
    }
  return {
    node,
    item,
    name: node.name || item.name,
    method: text(data.method) || 'GET',
    url: text(data.url) ?? '',
    settings: { users: meta.users, requests: meta.requests, durationSecs: meta.durationSecs, scenario: meta.scenario, insecure: meta.insecure },
    plan,
    activeSubView: typeof data.activeSubView === 'string' ? data.activeSubView : 'simple',
    workspaceId: node.workspaceId ?? item.workspaceId ?? resolveWorkspaceId(),
  };
}

const runMode = (lt: Pick<LoadTest, 'activeSubView' | 'plan'>, given?: unknown): Mode => (given === 'plan' || given === 'simple' ? given : lt.activeSubView === 'plan' && lt.plan ? 'plan' : 'simple');

function itemData(name: string, method: string, url: string, s: Settings, plan: Plan | null, view: Mode) {
  return loadTestItemData({ name, method, url, meta: { ...s, ...(plan ? { plan } : {}), activeSubView: view } });
}

async function saveLoadTest(lt: { id: string; parentId: string | null; workspaceId: string; name: string; sortOrder: number; method: string; data: Record<string, unknown> }) {
  await itemService.saveItem({ id: lt.id, workspaceId: lt.workspaceId, parentId: lt.parentId, kind: 'loadtest', name: lt.name || 'Untitled', sortOrder: lt.sortOrder, data: lt.data });
  upsertTreeNode({ id: lt.id, parentId: lt.parentId, workspaceId: lt.workspaceId, name: lt.name || 'Untitled', type: 'request', method: lt.method, sortOrder: lt.sortOrder, tabKind: 'loadtest' });
}

// --- Plans -----------------------------------------------------------------

function walk(steps: Step[] | undefined, visit: (s: Step) => void): void {
  for (const s of steps ?? []) {
    visit(s);
    walk(s.steps, visit);
    if (s.type === 'if') walk(s.if?.else, visit);
  }
}

function firstHttpStep(plan: Plan): Step | undefined {
  let found: Step | undefined;
  walk(plan.groups[0]?.steps, (s) => {
    if (!found && s.type === 'http' && s.http) found = s;
  });
  return found;
}

function onePlan(name: string, method: string, url: string): Plan {
  const plan = newPlan(name);
  plan.groups[0].steps = [{ type: 'http', http: { method, url } }];
  return plan;
}

const secs = (v: unknown) => Math.round(Number(v) * 1000);

/** The load profile given to every thread group, and the plan-wide request cap and TLS setting. */
function applyProfile(plan: Plan, args: Args): void {
  for (const g of plan.groups) {
    const load = { ...(g.load ?? {}) };
    if (args.scenario !== undefined) load.kind = args.scenario;
    if (args.users !== undefined) load.users = args.users;
    if (args.durationSecs !== undefined) load.duration = secs(args.durationSecs);
    if (args.rampUpSecs !== undefined) load.rampUp = secs(args.rampUpSecs);
    if (args.stepDurationSecs !== undefined) load.stepDuration = secs(args.stepDurationSecs);
    if (args.spikeDurationSecs !== undefined) load.spikeDuration = secs(args.spikeDurationSecs);
    if (args.startUsers !== undefined) load.startUsers = args.startUsers;
    if (args.step !== undefined) load.step = args.step;
    if (args.failRate !== undefined) load.failRate = args.failRate;
    if (args.sloLatencyMs !== undefined) load.sloLatency = args.sloLatencyMs;
    if (args.spikeUsers !== undefined) load.spikeUsers = args.spikeUsers;
    g.load = load;
  }
  if (typeof args.requests === 'number') {
    if (args.requests > 0) plan.maxRequests = args.requests;
    else delete plan.maxRequests;
  }
  if (typeof args.insecure === 'boolean') plan.defaults = { ...(plan.defaults ?? {}), insecure: args.insecure };
}

function applySimple(s: Settings, args: Args): Settings {
  const next = { ...s };
  for (const k of SIMPLE_PARAMS) if (args[k] !== undefined) (next as Record<string, unknown>)[k] = args[k];
  return next;
}

function countSteps(steps: Step[] | undefined): number {
  let n = 0;
  walk(steps, () => n++);
  return n;
}

/** The values a plan keeps that are credentials: its steps' auth and its secret variables. */
function planSecrets(plan: Plan | null): string[] {
  if (!plan) return [];
  const out: string[] = [];
  for (const g of plan.groups)
    walk(g.steps, (s) => {
      const auth = s.http?.auth;
      if (auth) out.push(String(auth.token ?? ''), String(auth.password ?? ''));
    });
  const vars = isObject(plan.variables) ? plan.variables : {};
  for (const name of Array.isArray(plan.secrets) ? plan.secrets : []) if (typeof vars[name] === 'string') out.push(vars[name] as string);
  return out;
}

function loadTestView(lt: Pick<LoadTest, 'node' | 'name' | 'method' | 'url' | 'settings' | 'plan' | 'activeSubView'>, mode = runMode(lt)) {
  const plan = lt.plan;
  return {
    id: lt.node.id,
    name: lt.name,
    kind: 'loadtest',
    mode,
    method: lt.method,
    url: lt.url,
    ...lt.settings,
    plan: plan
      ? {
          name: plan.name,
          maxRequests: typeof plan.maxRequests === 'number' ? plan.maxRequests : null,
          groups: plan.groups.map((g) => ({ name: g.name, load: g.load, stepCount: countSteps(g.steps) })),
          targets: [...new Set(planTargets(plan).map(hostOf).filter(Boolean))],
        }
      : null,
  };
}

// --- Runs ------------------------------------------------------------------

/** The run each load test last started through these tools, since the app started. */
const startedRuns = new Map<string, string>();

/** The load test's current run: this host's, then those of its open tabs; the first not over, else the first there is. */
function currentRun(loadTestId: string): { runId: string; run: RunEntry } | null {
  const runs = useLoadTestRunsStore.getState().runsById;
  const ids = [startedRuns.get(loadTestId), ...useRequestTabsStore.getState().tabs.filter((t) => t.collectionId === loadTestId && t.kind === 'loadtest').map((t) => t.meta?.runId)];
  const known = ids.filter((id): id is string => typeof id === 'string' && !!runs[id]).map((runId) => ({ runId, run: runs[runId] }));
  return known.find((k) => !isOver(k.run)) ?? known[0] ?? null;
}

function runView(run: Pick<RunEntry, 'status' | 'target' | 'scenario' | 'errorMessage' | 'snapshot' | 'verdict' | 'reportPath' | 'logs'>) {
  const s = run.snapshot as (Snapshot & Record<string, unknown>) | undefined;
  const successRate = typeof s?.successRate === 'number' ? s.successRate : 0;
  const responses = Array.isArray(s?.responses) ? (s.responses as Record<string, unknown>[]) : [];
  return {
    status: run.status,
    target: run.target || null,
    scenario: run.scenario ?? null,
    errorMessage: run.errorMessage ?? null,
    totals: s
      ? {
          total: s.total,
          success: s.success,
          failed: s.failed,
          timeouts: s.timeouts,
          successRate,
          errorRate: 1 - successRate,
          bytes: s.bytes,
          elapsedSeconds: s.elapsedSeconds,
          rps: s.rps,
          activeUsers: s.activeUsers,
          inFlight: s.inFlight,
          stage: s.stage,
        }
      : null,
    latencyMs: s?.latency ?? null,
    statusDistribution: s?.status ?? {},
    capacity: Array.isArray(s?.capacity) ? s.capacity : [],
    responses: responses.map((r) => {
      const sample = r.binary ? '' : redactSecrets(String(r.sample ?? ''));
      return { status: r.status, count: r.count, bytes: r.bytes, binary: r.binary === true, sample: sample.length > SAMPLE_LIMIT ? `${sample.slice(0, SAMPLE_LIMIT)}…<truncated>` : sample };
    }),
    responsesOther: typeof s?.responsesOther === 'number' ? s.responsesOther : 0,
    verdict: run.verdict ?? null,
    reportPath: run.reportPath ?? null,
    recentLogs: (run.logs ?? []).slice(-20).map((l) => redactSecrets(l)),
  };
}

/** Resolves once the run is over (false) or the wait has passed (true). */
function waitForEnd(runId: string, ms: number): Promise<boolean> {
  return new Promise((resolve) => {
    const over = () => isOver(useLoadTestRunsStore.getState().runsById[runId]);
    if (over()) return resolve(false);
    const unsubscribe = useLoadTestRunsStore.subscribe(() => {
      if (!over()) return;
      clearTimeout(timer);
      unsubscribe();
      resolve(false);
    });
    const timer = setTimeout(() => {
      unsubscribe();
      resolve(true);
    }, ms);
  });
}

/** Files the run in the local run history once it is over, as the tab does for its own runs. */
function watchForHistory(runId: string, loadTestId: string): void {
  const save = () => {
    const run = useLoadTestRunsStore.getState().runsById[runId];
    if (!run || !isOver(run)) return false;
    void saveEndedRun(runId, run, loadTestId);
    return true;
  };
  if (save()) return;
  const unsubscribe = useLoadTestRunsStore.subscribe(() => {
    if (!save()) return;
    clearTimeout(timer);
    unsubscribe();
  });
  const timer = setTimeout(unsubscribe, HISTORY_WATCH_MS);
}

// --- The ownership gate ----------------------------------------------------

interface Instructions {
  dnsTxt?: { name: string; value: string } | null;
  httpFile?: { url: string; body: string } | null;
}

export function gateText(host: string, instructions: Instructions | null | undefined, error?: string | null): string {
  const lines = [`Target "${host}" is not a verified domain/IP, so Brevane will not load-test it (anti-abuse gate, no bypass).`, 'Prove you own it with ONE of:'];
  const dns = instructions?.dnsTxt;
  const file = instructions?.httpFile;
  if (dns) lines.push(`  • DNS TXT record: name "${dns.name}", value "${dns.value}"`);
  if (file) lines.push(`  • File at ${file.url} containing exactly: ${file.body}`);
  if (!dns && !file) lines.push('  • a DNS TXT record or a /.well-known/brvne-check.txt file (open the load test in Brevane and click Start to see the exact values).');
  if (error) lines.push(`Last verification attempt: ${error}`);
  lines.push('Then call run_load_test again (it re-checks automatically), or use Settings → Verified targets in the Brevane app.');
  return lines.join('\n');
}

/** A host that is only known once the run is under way: variables still stand in its place. */
const hostUnknown = (host: string) => host === '' || /[{}]/.test(host);

/**
 * Checks every host the run sends to with the team server. Answers whether
 * the load-test program must check requests itself (a host was checked, or
 * one is only known during the run) and the checked hosts in order.
 */
async function ownershipGate(urls: string[]): Promise<{ verify: boolean; checked: string[] }> {
  const checked: string[] = [];
  let unknown = false;
  for (const url of urls) {
    const host = hostOf(url);
    if (hostUnknown(host)) {
      unknown = true;
      continue;
    }
    if (isPrivateHost(host) || checked.includes(host)) continue;
    checked.push(host);
    let answer;
    try {
      answer = await verifiedTargetService.check(host);
    } catch (err) {
      throw failed(
        `Could not check whether "${host}" is a verified target: ${messageOf(err)}. Load tests against non-local targets need a signed-in Brevane account on a server with domain verification.`,
      );
    }
    if (answer.exempt || answer.verified) continue;
    let error: string | null = null;
    if (answer.id) {
      try {
        const v = await verifiedTargetService.verify(answer.id);
        if (v.verified) continue;
        error = v.error ?? null;
      } catch (err) {
        error = messageOf(err);
      }
    }
    throw forbidden(gateText(host, answer.instructions, error));
  }
  return { verify: checked.length > 0 || unknown, checked };
}

// --- Variables -------------------------------------------------------------

/**
 * The workspace's variables a load test can take: its collection's, the
 * environment's. Vault values stay out: they go only to the host a saved
 * request names, and a load test names none.
 */
function workspaceVariables(lt: LoadTest, environmentId: string | undefined): Record<string, string> {
  let all: Record<string, unknown>;
  try {
    all = variablesForEnvironment(lt.node.id, lt.workspaceId, environmentId ?? 'active') as Record<string, unknown>;
  } catch (err) {
    if (err instanceof EnvironmentNotFoundError) throw notFound(`No such environment: ${environmentId}`);
    throw err;
  }
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(all)) if (!k.startsWith('vault:') && typeof v === 'string') out[k] = v;
  return out;
}

const stringMap = (v: unknown): Record<string, string> =>
  isObject(v) ? Object.fromEntries(Object.entries(v).filter(([, x]) => typeof x === 'string')) as Record<string, string> : {};

/**
 * A plan's target URLs as the load-test program will send them, and the plan
 * it runs: the workspace values of the names the plan uses but does not
 * define join its variables (the plan's and its groups' own values win, as
 * they do in a run). They join as secrets, which the program is handed apart
 * from the plan file and which no command line shows.
 */
export function resolvePlan(plan: Plan, workspace: Record<string, string>): { urls: string[]; run: Plan } {
  const planVars = stringMap(plan.variables);
  const defined = new Set([...Object.keys(planVars), ...plan.groups.flatMap((g) => Object.keys(stringMap(g.variables)))]);
  const used = new Set(referencedNames(planText(plan)).map((r) => r.name));
  const given = Object.fromEntries([...used].filter((n) => !defined.has(n) && n in workspace).map((n) => [n, workspace[n]]));
  const urls = plan.groups.flatMap((g) => {
    const vars = { ...given, ...planVars, ...stringMap(g.variables) };
    return planTargets({ ...plan, groups: [g] }).map((u) => resolveVariables(u, vars));
  });
  const names = Object.keys(given);
  if (names.length === 0) return { urls, run: plan };
  const secrets = Array.isArray(plan.secrets) ? (plan.secrets as string[]) : [];
  return { urls, run: { ...plan, variables: { ...given, ...planVars }, secrets: [...secrets, ...names.filter((n) => !secrets.includes(n))] } };
}

// --- Schemas ---------------------------------------------------------------

const loadTestId = idArg('Id of the load test (a tree item of kind "loadtest").');
const modeArg = str(
  '"simple" = the Simple form (one URL/method, stores only scenario/users/requests/durationSecs/insecure); "plan" = a Meter plan (needed for sourceNodeId and for every plan-mode-only parameter). Defaults to plan when sourceNodeId or a plan-only parameter is given, else simple.',
  { enum: ['simple', 'plan'] },
);
const num = (description: string, minimum?: number, maximum?: number): JsonSchema => ({
  type: 'number',
  description,
  ...(minimum !== undefined ? { minimum } : {}),
  ...(maximum !== undefined ? { maximum } : {}),
});
const profile: Record<string, JsonSchema> = {
  scenario: str(
    '"load" = fixed users for a duration/request count; "capacity" = step users up until the error rate or latency SLO breaks (uses startUsers/step/stepDurationSecs/failRate/sloLatencyMs); "spike" = baseline users then a burst (spikeUsers/spikeDurationSecs); "soak" = steady load over a long duration.',
    { enum: [...LOAD_SCENARIOS] },
  ),
  users: int('Concurrent virtual users (baseline for spike). Defaults to 10.', 1),
  requests: int('Total request cap; 0 = unlimited (stop on duration). Defaults to 0.', 0),
  durationSecs: int('Run duration in seconds. Defaults to 10.', 1),
  insecure: bool('Skip TLS certificate verification. Defaults to false.'),
  rampUpSecs: num('Plan mode only: seconds to ramp from 0 to `users`.', 0),
  startUsers: int('Plan mode, "capacity": users at the first step.', 1),
  step: int('Plan mode, "capacity": users added per step.', 1),
  stepDurationSecs: num('Plan mode, "capacity": seconds each step runs.', 1),
  failRate: num('Plan mode, "capacity": error-rate threshold (0..1) that counts as breaking.', 0, 1),
  sloLatencyMs: int('Plan mode, "capacity": p99 latency SLO in ms that counts as breaking.', 1),
  spikeUsers: int('Plan mode, "spike": users during the burst.', 1),
  spikeDurationSecs: num('Plan mode, "spike": burst length in seconds.', 1),
};

function requireModeArgs(mode: Mode, args: Args, url: string): void {
  const planOnly = planOnlyGiven(args);
  if (mode === 'simple' && planOnly.length) throw invalidArgs(`${planOnly.join(', ')} need mode "plan".`);
  if (mode === 'simple' && !url.trim()) throw invalidArgs('mode "simple" needs a `url`.');
}


// --- The tools -------------------------------------------------------------

export const loadTestTools: ToolDefinition[] = [
  {
    name: 'create_load_test',
    description:
      'Creates a load test (tree item of kind "loadtest") inside a folder/collection. Target either a `url` (+ `method`) or `sourceNodeId` (a saved request becomes one HTTP step with its headers/body/auth; a folder becomes one step per request). Scenario params beyond scenario/users/requests/durationSecs/insecure need plan mode. Does not start a run — use run_load_test.',
    inputSchema: obj(
      {
        parentId: idArg('Id of the parent folder or collection.'),
        name: str('Defaults to "Load test: <target>".', { minLength: 1 }),
        url: str('Target URL (may contain {{variables}}). Required unless sourceNodeId is given.'),
        method: str('HTTP method for `url`. Defaults to GET.'),
        sourceNodeId: str('Id of a saved request or folder to build the load-test plan from (implies plan mode).', { minLength: 1 }),
        mode: modeArg,
        ...profile,
      },
      ['parentId'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const url = (text(args.url) ?? '').trim();
      const source = text(args.sourceNodeId);
      if (!url && !source) throw invalidArgs('Give either `url` or `sourceNodeId` as the load-test target.');
      const parent = await findTreeNode(String(args.parentId), 'folder');
      const workspaceId = parent.workspaceId ?? resolveWorkspaceId();
      const mode: Mode = args.mode === 'plan' || args.mode === 'simple' ? args.mode : source || planOnlyGiven(args).length ? 'plan' : 'simple';
      requireModeArgs(mode, args, url);
      let method = text(args.method)?.toUpperCase() || 'GET';
      const settings = applySimple({ users: 10, requests: 0, durationSecs: 10, scenario: 'load', insecure: false }, args);
      let name = text(args.name)?.trim() || '';
      let finalUrl = url;
      let plan: Plan | null = null;
      let warnings: string[] = [];
      if (mode === 'plan' && source) {
        const node = await findTreeNode(source, undefined, workspaceId);
        const built = await planFromNode(node);
        plan = built.plan;
        warnings = built.warnings.map((w) => w.message);
        name ||= `Load test: ${node.name}`;
        const first = firstHttpStep(plan);
        if (!finalUrl && first) {
          finalUrl = String(first.http?.url ?? '');
          if (!text(args.method)) method = String(first.http?.method ?? 'GET');
        }
      } else {
        name ||= `Load test: ${hostOrUrl(url)}`;
        if (mode === 'plan') plan = onePlan(name, method, url);
      }
      if (plan) {
        plan.name = name;
        applyProfile(plan, args);
      }
      const nodes = useCollectionStore.getState().nodes;
      const id = crypto.randomUUID();
      const sortOrder = childrenOf(nodes, parent.id).length;
      await saveLoadTest({ id, parentId: parent.id, workspaceId, name, sortOrder, method, data: itemData(name, method, finalUrl, settings, plan, mode) });
      showNotification(`AI created load test "${name}"`);
      const node: CollectionNode = { id, parentId: parent.id, workspaceId, name, type: 'request', method, sortOrder, tabKind: 'loadtest' };
      return toolResult({ ...loadTestView({ node, name, method, url: finalUrl, settings, plan, activeSubView: mode }), parentId: parent.id, workspaceId, warnings });
    },
  },
  {
    name: 'update_load_test',
    description:
      "Updates a load test. Only the given fields change. Load-profile fields also apply to every thread group of the test's plan (if it has one). `url`/`method` update the Simple form, and a plan's HTTP step when the plan has exactly one. `sourceNodeId` REPLACES the plan with one rebuilt from that request/folder. `mode` switches which config runs.",
    inputSchema: obj(
      {
        loadTestId,
        name: str(undefined, { minLength: 1 }),
        url: str('Target URL for the Simple form (and a single-step plan).'),
        method: methodArg,
        sourceNodeId: str('Id of a saved request or folder to rebuild the plan from (replaces the existing plan, implies plan mode).'),
        mode: modeArg,
        ...profile,
      },
      ['loadTestId'],
    ),
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const lt = await loadTestOf(args.loadTestId);
      const name = text(args.name)?.trim() || lt.name;
      const method = text(args.method)?.toUpperCase() || lt.method;
      const url = text(args.url) !== undefined ? String(args.url).trim() : lt.url;
      const settings = applySimple(lt.settings, args);
      const source = text(args.sourceNodeId);
      const planOnly = planOnlyGiven(args);
      let plan: Plan | null = lt.plan ? structuredClone(lt.plan) : null;
      let warnings: string[] = [];
      if (source) {
        const built = await planFromNode(await findTreeNode(source, undefined, lt.workspaceId));
        plan = built.plan;
        plan.name = name;
        warnings = built.warnings.map((w) => w.message);
      } else if (!plan && (args.mode === 'plan' || planOnly.length)) {
        if (!url) throw invalidArgs('This load test has no URL to build a plan from; pass `url` or `sourceNodeId`.');
        plan = onePlan(name, method, url);
      } else if (plan && (args.url !== undefined || args.method !== undefined) && plan.groups.length === 1 && plan.groups[0].steps.length === 1 && plan.groups[0].steps[0].type === 'http') {
        const step = plan.groups[0].steps[0];
        step.http = { ...step.http, url, method };
      }
      if (plan) applyProfile(plan, args);
      const mode: Mode = args.mode === 'plan' || args.mode === 'simple' ? args.mode : source || (planOnly.length && !lt.plan) ? 'plan' : runMode(lt);
      if (mode === 'simple' && !url) throw invalidArgs('mode "simple" needs a `url`.');
      await saveLoadTest({
        id: lt.node.id,
        parentId: lt.node.parentId,
        workspaceId: lt.workspaceId,
        name,
        sortOrder: lt.node.sortOrder,
        method,
        data: itemData(name, method, url, settings, plan, mode),
      });
      await syncOpenTab(lt.node.id, 'updated');
      showNotification(`AI updated load test "${name}"`);
      return toolResult({ ...loadTestView({ ...lt, name, method, url, settings, plan, activeSubView: mode }, mode), warnings });
    },
  },
  {
    name: 'run_load_test',
    description: `Runs a saved load test with the load-test program and by default waits for the end, returning totals, rps, latency percentiles (ms), status and error distribution and the verdict. {{variables}} in its URLs are filled in from the load test's collection and the environment first, and a non-local target must be a verified domain or address on the team server, otherwise the run fails with the instructions to verify it. If \`timeoutMs\` passes first the run keeps going — poll get_load_test_result or call stop_load_test. Saved (not unsaved-tab) config is used.`,
    inputSchema: obj(
      {
        loadTestId,
        mode: str('Which config to run. Defaults to the one the load test was last saved in ("plan" if its Plan sub-view was active).', { enum: ['simple', 'plan'] }),
        wait: bool('Wait for the run to finish. Defaults to true; false returns right after start with the runId.'),
        timeoutMs: int(`Max time to wait for completion, in ms. Defaults to ${LONGEST_WAIT_MS}, which is also the longest wait (Brevane answers a call within 10 minutes).`, 1000, 3_300_000),
        environmentId: environmentIdArg,
      },
      ['loadTestId'],
    ),
    concurrency: 'shared',
    timeoutMs: 3_600_000,
    handler: async (args) => {
      requireWorkspaceContext();
      await flushPendingSaves();
      const lt = await loadTestOf(args.loadTestId);
      const id = lt.node.id;
      const running = currentRun(id);
      if (running && !isOver(running.run)) throw invalidArgs(`Load test "${lt.name}" is already running (runId ${running.runId}). Wait for it or call stop_load_test.`);
      const mode = runMode(lt, args.mode);
      const environmentId = text(args.environmentId);
      const vars = workspaceVariables(lt, environmentId);
      let config: LoadTestConfig;
      let summary: Record<string, unknown>;
      let checked: string[];
      if (mode === 'plan') {
        const plan = lt.plan;
        if (!plan) throw invalidArgs(`Load test "${lt.name}" has no plan; run it in mode "simple" or add one via update_load_test.`);
        const issues = checkPlan(plan);
        if (issues.length) throw invalidArgs(`The plan is invalid: ${issues.map((i) => `${i.location}: ${i.message}`).join('; ')}`);
        const resolved = resolvePlan(plan, vars);
        const gate = await ownershipGate(resolved.urls);
        checked = gate.checked.length ? gate.checked : resolved.urls.slice(0, 1).map(hostOf);
        config = { url: '', planJson: planText(resolved.run), insecure: lt.settings.insecure, verify: gate.verify, outPath: reportPath('plan') };
        summary = maskPlan(plan);
      } else {
        if (!lt.url.trim()) throw invalidArgs(`Load test "${lt.name}" has no target URL; set one with update_load_test.`);
        const url = resolveVariables(lt.url.trim(), vars);
        const gate = await ownershipGate([url]);
        checked = gate.checked.length ? gate.checked : [hostOf(url)];
        const s = lt.settings;
        config = { url, method: lt.method, users: s.users || 10, insecure: s.insecure, scenario: s.scenario || 'load', verify: gate.verify, outPath: reportPath('simple') };
        if (s.requests > 0) config.requests = s.requests;
        if (s.durationSecs > 0) config.durationSecs = s.durationSecs;
        summary = { mode: 'simple', url: lt.url, method: lt.method, ...s };
      }
      await subscribeLoadTestEvents();
      const startedAt = Date.now();
      let runId: string;
      try {
        runId = await useLoadTestRunsStore.getState().start(config);
      } catch (err) {
        throw failed(`Failed to start brevane-meter: ${messageOf(err)}`);
      }
      startedRuns.set(id, runId);
      noteRunStart(runId, {
        startedAt,
        scenario: mode === 'simple' ? lt.settings.scenario : undefined,
        config: summary,
        workspaceId: lt.workspaceId,
        environmentId: environmentId ?? useEnvironmentStore.getState().activeEnvironmentId ?? null,
      });
      watchForHistory(runId, id);
      showNotification(`AI started load test "${lt.name}"`);
      if (args.wait === false) return toolResult({ runId, loadTestId: id, status: 'starting', mode });
      const wait = Math.min(LONGEST_WAIT_MS, Math.max(1000, Math.trunc(typeof args.timeoutMs === 'number' ? args.timeoutMs : LONGEST_WAIT_MS)));
      const timedOut = await waitForEnd(runId, wait);
      const run = useLoadTestRunsStore.getState().runsById[runId];
      if (!run) throw failed(`Run ${runId} disappeared before it finished.`);
      if (run.status === 'not_verified') throw forbidden(gateText(checked[0] ?? '', run.notVerifiedInstructions));
      if (!timedOut) showNotification(`AI load test "${lt.name}" ${run.status}`, run.status === 'finished' ? 'success' : 'warning');
      return toolResult(
        secretMasker(planSecrets(lt.plan)).deep({
          loadTestId: id,
          mode,
          timedOut,
          ...(timedOut ? { note: 'Still running. Poll get_load_test_result or call stop_load_test.' } : {}),
          runId,
          ...runView(run),
        }),
      );
    },
  },
  {
    name: 'stop_load_test',
    description: "Stops the running load test (whether started via MCP or from the app's Load Test tab). Returns the partial summary.",
    inputSchema: obj({ loadTestId }, ['loadTestId']),
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      const id = String(args.loadTestId);
      const current = currentRun(id);
      if (!current || isOver(current.run)) throw invalidArgs(`Load test ${id} is not running.`);
      await useLoadTestRunsStore.getState().stop(current.runId);
      showNotification('AI stopped a load test', 'warning');
      const run = useLoadTestRunsStore.getState().runsById[current.runId] ?? current.run;
      return toolResult({ loadTestId: id, stopped: true, runId: current.runId, ...runView(run) });
    },
  },
  {
    name: 'get_load_test_result',
    description:
      'Returns the latest run of a load test: the live/just-finished run if this app session has one (status, totals, rps, latency percentiles, status distribution, verdict), otherwise the most recent run saved in local run history.',
    inputSchema: obj({ loadTestId }, ['loadTestId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      const { accountId } = requireWorkspaceContext();
      const id = String(args.loadTestId);
      const current = currentRun(id);
      if (current) {
        const plan = await loadTestOf(id).then((lt) => lt.plan, () => null);
        return toolResult(secretMasker(planSecrets(plan)).deep({ loadTestId: id, source: 'live', runId: current.runId, ...runView(current.run) }));
      }
      const lt = await loadTestOf(id);
      const [latest] = await mcpToolsApi.listTestRuns({ workspaceId: lt.workspaceId, accountId, targetNodeId: id, limit: 1 });
      if (!latest) return toolResult({ loadTestId: id, source: 'none', message: 'This load test has no runs yet. Use run_load_test.' });
      const saved = await mcpToolsApi.getTestRun(String(latest.id), accountId);
      if (!saved) return toolResult({ loadTestId: id, source: 'none', message: 'This load test has no runs yet. Use run_load_test.' });
      const parse = (v: unknown): Record<string, unknown> => {
        try {
          const x = typeof v === 'string' ? JSON.parse(v) : v;
          return isObject(x) ? x : {};
        } catch {
          return {};
        }
      };
      const totals = parse(saved.totals);
      const results = parse(saved.results);
      const snapshot = isObject(results.snapshot) ? ({ ...results.snapshot, series: [] } as Snapshot) : undefined;
      const view: Partial<ReturnType<typeof runView>> = runView({
        status: (typeof saved.status === 'string' && saved.status ? saved.status : 'finished') as RunEntry['status'],
        target: '',
        scenario: typeof totals.scenario === 'string' ? totals.scenario : undefined,
        snapshot,
        verdict: results.verdict as RunEntry['verdict'],
        reportPath: typeof saved.reportPath === 'string' ? saved.reportPath : undefined,
        logs: [],
      });
      delete view.recentLogs;
      const time = (v: unknown) => (typeof v === 'number' && v > 0 ? new Date(v).toISOString() : null);
      return toolResult(
        secretMasker(planSecrets(lt.plan)).deep({ loadTestId: id, source: 'history', testRunId: saved.id, startedAt: time(saved.startedAt), finishedAt: time(saved.finishedAt), ...view }),
      );
    },
  },
];
