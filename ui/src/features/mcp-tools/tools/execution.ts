import { childrenOf, useCollectionStore, type CollectionNode } from '@/features/collections';
import { freezeRequest, parseSnapshotData, secretValuesInMemory, snapshotService, useSnapshotStore, writeSnapshot } from '@/features/history';
import { secretMasker } from '@/services/secretMask';
import { buildTab, type RequestTab } from '@/stores/requestTabs/model';
import { showNotification } from '@/stores/useNotificationStore';
import { failed, notFound } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { toolResult } from '../host/result';
import { runRequestHeadless, showInOpenTab, type HeadlessResult, type Overrides } from './headlessRun';
import { requestModelOf, storedItem } from './requestModel';
import { bool, environmentIdArg, idArg, int, methodArg, obj, str, workspaceIdArg } from './schemas';
import { findTreeNode, workspaceNodes } from './tree';

// Sending saved and one-off requests, running a folder, and freezing or
// re-checking a snapshot, all through the headless run.

const RUN_TIMEOUT_MS = 600_000;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const stringMap = (v: unknown): Record<string, string> | undefined =>
  isObject(v) ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, String(x ?? '')])) : undefined;
const envOf = (args: Record<string, unknown>) => (typeof args.environmentId === 'string' ? args.environmentId : undefined);
const publicRun = (run: HeadlessResult) => {
  const { raw: _raw, ...rest } = run;
  return rest;
};

function overridesOf(v: unknown): Overrides | undefined {
  if (!isObject(v)) return undefined;
  return {
    ...(typeof v.method === 'string' ? { method: v.method } : {}),
    ...(typeof v.url === 'string' ? { url: v.url } : {}),
    ...(isObject(v.headers) ? { headers: stringMap(v.headers) } : {}),
    ...(typeof v.body === 'string' ? { body: v.body } : {}),
  };
}

/** The requests under a node in tree order: children by sort order, depth first. */
export function requestsUnder(node: CollectionNode, nodes: CollectionNode[]): CollectionNode[] {
  if (node.type === 'request') return [node];
  const out: CollectionNode[] = [];
  const walk = (id: string, seen: Set<string>) => {
    for (const c of childrenOf(nodes, id)) {
      if (seen.has(c.id)) continue;
      seen.add(c.id);
      if (c.type === 'request') out.push(c);
      else walk(c.id, seen);
    }
  };
  walk(node.id, new Set([node.id]));
  return out;
}

const lowerKeys = (h: unknown) => {
  const out = new Map<string, { name: string; value: unknown }>();
  if (isObject(h)) for (const [k, v] of Object.entries(h)) out.set(k.toLowerCase(), { name: k, value: v });
  return out;
};

export function diffResponses(saved: Record<string, unknown>, fresh: Record<string, unknown>) {
  const before = lowerKeys(saved.headers);
  const after = lowerKeys(fresh.headers);
  const added: Record<string, unknown> = {};
  const removed: Record<string, unknown> = {};
  const changed: Record<string, { before: unknown; after: unknown }> = {};
  for (const [k, a] of after) {
    const b = before.get(k);
    if (!b) added[a.name] = a.value;
    else if (b.value !== a.value) changed[a.name] = { before: b.value, after: a.value };
  }
  for (const [k, b] of before) if (!after.has(k)) removed[b.name] = b.value;
  const sBody = typeof saved.body === 'string' ? saved.body : '';
  const fBody = typeof fresh.body === 'string' ? fresh.body : '';
  return {
    status: { equal: saved.status === fresh.status, snapshot: saved.status, current: fresh.status },
    headers: { added, removed, changed },
    body: bodyDiff(sBody, fBody),
  };
}

function parseJson(text: string): { ok: boolean; value?: unknown } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function bodyDiff(a: string, b: string) {
  if (a === b) return { equal: true };
  const ja = parseJson(a);
  const jb = parseJson(b);
  if (ja.ok && jb.ok) {
    const diffs: { path: string; snapshot: unknown; current: unknown }[] = [];
    const walk = (x: unknown, y: unknown, path: string) => {
      if (diffs.length >= 200 || x === y) return;
      if (Array.isArray(x) && Array.isArray(y)) {
        for (let i = 0; i < Math.max(x.length, y.length); i++) walk(x[i], y[i], `${path}[${i}]`);
        return;
      }
      if (isObject(x) && isObject(y)) {
        const keys = [...Object.keys(x), ...Object.keys(y).filter((k) => !(k in x))];
        for (const k of keys) walk(x[k], y[k], path ? `${path}.${k}` : k);
        return;
      }
      diffs.push({ path: path || '$', snapshot: x, current: y });
    };
    walk(ja.value, jb.value, '');
    return { equal: diffs.length === 0, jsonDiff: diffs };
  }
  const la = a.split('\n');
  const lb = b.split('\n');
  for (let i = 0; i < Math.max(la.length, lb.length); i++)
    if ((la[i] ?? '') !== (lb[i] ?? '')) return { equal: false, firstDifferentLine: `line ${i + 1}: "${la[i] ?? ''}" vs "${lb[i] ?? ''}"` };
  return { equal: false, firstDifferentLine: '' };
}

export const executionTools: ToolDefinition[] = [
  {
    name: 'execute_request',
    description:
      'Sends a saved request (running its pre-request/post-response scripts and tests) and returns the response, test results, and any console output. `overrides` patches method/url/headers/body for this run only — nothing is persisted. If the request happens to be open as a tab in the UI, that tab\'s response view updates too.',
    inputSchema: obj(
      {
        requestId: idArg('Id of the saved request.'),
        environmentId: environmentIdArg,
        overrides: obj(
          {
            method: methodArg,
            url: str(),
            headers: { type: 'object', description: 'REPLACES the saved header list for this run (name → value).', additionalProperties: { type: 'string' } },
            body: str('Replaces the saved body and switches it to raw.'),
          },
          [],
          'Patches for this run only — nothing is persisted.',
        ),
      },
      ['requestId'],
    ),
    timeoutMs: RUN_TIMEOUT_MS,
    handler: async (args, { signal, callId }) => {
      requireWorkspaceContext();
      const requestId = String(args.requestId);
      const run = await runRequestHeadless({ requestId, environmentId: envOf(args), overrides: overridesOf(args.overrides), signal, callId });
      showInOpenTab(requestId, run);
      return toolResult(publicRun(run));
    },
  },
  {
    name: 'execute_adhoc_request',
    description:
      "Sends a one-off HTTP request without creating a saved request. Runs no scripts (there's nothing saved to attach them to) but does resolve variables from the given/active environment. Recorded in Brevane's history only.",
    inputSchema: obj(
      {
        workspaceId: workspaceIdArg,
        method: methodArg,
        url: str('Absolute URL; may contain {{variables}}.', { minLength: 1 }),
        headers: { type: 'object', description: 'Header name → value; values may contain {{variables}}.', additionalProperties: { type: 'string' } },
        body: str('Raw request body.'),
        environmentId: environmentIdArg,
      },
      ['method', 'url'],
    ),
    timeoutMs: RUN_TIMEOUT_MS,
    handler: async (args, { signal, callId }) => {
      requireWorkspaceContext();
      const run = await runRequestHeadless({
        signal,
        callId,
        adhoc: {
          method: String(args.method),
          url: String(args.url),
          headers: stringMap(args.headers),
          ...(typeof args.body === 'string' ? { body: args.body } : {}),
          ...(typeof args.workspaceId === 'string' ? { workspaceId: args.workspaceId } : {}),
        },
        environmentId: envOf(args),
      });
      return toolResult(publicRun(run));
    },
  },
  {
    name: 'run_collection',
    description:
      "Runs every request under a folder/collection headlessly, in tree order, running each request's scripts/tests. Capped at `maxRequests` (default 200); set `stopOnFailure` to abort the run after the first request that errors or has a failing test.",
    inputSchema: obj(
      {
        nodeId: idArg('Id of the folder, collection or request to run.'),
        environmentId: environmentIdArg,
        stopOnFailure: bool('Defaults to false.'),
        delayMs: int('Delay between requests, in ms. Defaults to 0.', 0),
        maxRequests: int('Defaults to 200.', 1),
      },
      ['nodeId'],
    ),
    timeoutMs: RUN_TIMEOUT_MS,
    handler: async (args, { signal, callId }) => {
      requireWorkspaceContext();
      const started = Date.now();
      const node = await findTreeNode(String(args.nodeId));
      const nodes = node.workspaceId ? await workspaceNodes(node.workspaceId) : useCollectionStore.getState().nodes;
      const max = typeof args.maxRequests === 'number' ? Math.max(1, Math.trunc(args.maxRequests)) : 200;
      const delay = typeof args.delayMs === 'number' ? Math.max(0, args.delayMs) : 0;
      const results: Record<string, unknown>[] = [];
      const totals = { requests: 0, passed: 0, failed: 0, errors: 0, elapsedMs: 0 };
      for (const r of requestsUnder(node, nodes).slice(0, max)) {
        // Nobody waits for the rest of a cancelled run.
        if (signal?.aborted) break;
        const t0 = Date.now();
        let stop = false;
        try {
          const run = await runRequestHeadless({ requestId: r.id, environmentId: envOf(args), signal, callId });
          results.push({ requestId: r.id, name: run.name, status: run.response.status, passed: run.testsPassed, failed: run.testsFailed, error: run.error ?? null, elapsedMs: run.elapsedMs });
          totals.passed += run.testsPassed;
          totals.failed += run.testsFailed;
          if (run.error) totals.errors++;
          stop = !!run.error || run.testsFailed > 0;
        } catch (err) {
          results.push({ requestId: r.id, name: r.name, status: 0, passed: 0, failed: 0, error: err instanceof Error ? err.message : String(err), elapsedMs: Date.now() - t0 });
          totals.errors++;
          stop = true;
        }
        if (delay > 0) await new Promise((res) => setTimeout(res, delay));
        if (stop && args.stopOnFailure === true) break;
      }
      totals.requests = results.length;
      totals.elapsedMs = Date.now() - started;
      showNotification(`Claude ran collection "${node.name}": ${totals.passed} passed, ${totals.failed} failed`);
      return toolResult({ results, totals });
    },
  },
  {
    name: 'create_snapshot',
    description: 'Runs a saved request headlessly and freezes the request + response as an immutable snapshot under it.',
    inputSchema: obj({ requestId: idArg('Id of the saved request.'), environmentId: environmentIdArg, name: str('Defaults to "<status> · <local time>".') }, ['requestId']),
    timeoutMs: RUN_TIMEOUT_MS,
    handler: async (args, { signal, callId }) => {
      requireWorkspaceContext();
      const requestId = String(args.requestId);
      const node = await findTreeNode(requestId, 'request');
      const run = await runRequestHeadless({ requestId, environmentId: envOf(args), signal, callId });
      if (run.error) throw failed(run.error);
      const item = await storedItem(requestId);
      const tab = requestModelOf(item, node);
      const raw = run.raw!;
      const response = { status: raw.response.status, headers: raw.response.headers, body: raw.response.body, elapsedMs: raw.response.elapsedMs, size: raw.response.size, testResults: raw.testResults ?? [] };
      const given = typeof args.name === 'string' ? args.name.trim() : '';
      const name = given || `${response.status} · ${new Date().toLocaleString()}`;
      // A snapshot syncs to the team: every secret is masked as the response viewer's "Save snapshot" does.
      const masker = secretMasker([...secretValuesInMemory(tab), ...(raw.resolved?.secrets ?? [])]);
      const workspaceId = node.workspaceId ?? resolveWorkspaceId();
      const record = await writeSnapshot(requestId, workspaceId, masker.deep(freezeRequest(tab as unknown as Record<string, unknown>)), masker.deep(response), name);
      useSnapshotStore.getState().add(record);
      showNotification(`AI created snapshot "${name}" for "${node.name}"`);
      return toolResult(record);
    },
  },
  {
    name: 'compare_with_snapshot',
    description:
      "Re-runs the exact request frozen in a snapshot and diffs the fresh response against the snapshot's saved response (status/headers/body — a structural JSON diff when both bodies are JSON, otherwise the first differing line).",
    inputSchema: obj({ snapshotId: idArg('Id of the snapshot (from list_snapshots).'), environmentId: environmentIdArg }, ['snapshotId']),
    timeoutMs: RUN_TIMEOUT_MS,
    handler: async (args, { signal, callId }) => {
      requireWorkspaceContext();
      const id = String(args.snapshotId);
      const snap = await snapshotService.get(id);
      if (!snap) throw notFound(`No such snapshot: ${id}`);
      const data = typeof snap.data === 'string' ? parseSnapshotData(snap.data) : null;
      if (!data) throw failed(`Snapshot ${id} has corrupted data`);
      const frozen = data.request as Record<string, unknown>;
      const kind = (frozen.kind as string) || (frozen.protocol as string) || 'http';
      const tab: RequestTab = buildTab({ ...frozen, kind, name: snap.name, collectionId: snap.requestId });
      const run = await runRequestHeadless({ model: { tab, workspaceId: snap.workspaceId }, environmentId: envOf(args), recordHistory: false, signal, callId });
      if (run.error) throw failed(run.error);
      return toolResult({
        snapshotId: id,
        fresh: { status: run.response.status, elapsedMs: run.response.elapsed_ms, testsPassed: run.testsPassed, testsFailed: run.testsFailed },
        diff: diffResponses(data.response, run.raw!.response as unknown as Record<string, unknown>),
      });
    },
  },
];
