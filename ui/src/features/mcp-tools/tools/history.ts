import { deleteSnapshot, freezeRequest, historyService, parseSnapshotData, snapshotService } from '@/features/history';
import { redactSecrets } from '@/services/redact';
import { useHistoryStore } from '@/stores/useHistoryStore';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { mcpToolsApi } from '../api';
import { failed, notFound } from '../host/errors';
import { requireWorkspaceContext, resolveWorkspaceId } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, capText, toolResult } from '../host/result';
import { idArg, obj, str, workspaceIdArg } from './schemas';
import { isSecretHeaderName } from '@/services/redact';

// The request history, frozen snapshots and saved test runs, read from the
// same stores as the history panel and the snapshot rows of the tree.

// A number, not only a whole one: a fractional limit is cut, an out-of-range one clamped.
const LIMIT = { type: 'number', description: 'Defaults to 20.', minimum: 1, maximum: 500 };
const clampLimit = (v: unknown, fallback = 20) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(500, Math.max(1, Math.trunc(v))) : fallback);
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

export async function readHistory(workspaceId: string, limit: number) {
  const rows = (await historyService.loadHistory(workspaceId, limit)) ?? [];
  return {
    workspaceId,
    entries: rows.map((r) => ({
      id: r.id,
      protocol: r.protocol,
      method: r.method,
      url: r.url,
      status: r.status,
      elapsedMs: r.elapsed_ms,
      responseSize: r.response_size,
      error: r.error,
      createdAt: r.created_at,
    })),
  };
}

/** Credential headers lose their whole value, in a name → value map or a row list. */
function maskedHeaders(headers: unknown): unknown {
  if (Array.isArray(headers))
    return headers.map((r) => (isObject(r) && isSecretHeaderName(String(r.key ?? '')) && r.value ? { ...r, value: MASK } : r));
  if (!isObject(headers)) return headers ?? {};
  return Object.fromEntries(Object.entries(headers).map(([k, v]) => [k, isSecretHeaderName(k) && v ? MASK : v]));
}

async function snapshotRecord(id: string) {
  const snap = await snapshotService.get(id);
  if (!snap) throw notFound(`No such snapshot: ${id}`);
  return snap;
}

export async function readSnapshot(id: string) {
  const snap = await snapshotRecord(id);
  const data = typeof snap.data === 'string' ? parseSnapshotData(snap.data) : null;
  if (!data) throw failed(`Snapshot ${id} has corrupted data`);
  const req = freezeRequest(data.request as Record<string, unknown>);
  const res = data.response;
  const body = capText(typeof res.body === 'string' ? res.body : res.body == null ? '' : JSON.stringify(res.body));
  return {
    id: snap.id,
    name: snap.name,
    createdAt: snap.createdAt,
    request: { method: req.method, url: req.url, headers: maskedHeaders(req.headers), bodyType: req.bodyType, body: req.body },
    response: {
      status: res.status,
      headers: maskedHeaders(res.headers),
      body: body.text,
      bodyTruncated: body.truncated,
      elapsedMs: res.elapsedMs,
      size: res.size,
      testResults: res.testResults,
    },
  };
}

// Keys whose text values are credentials wherever they stand in a stored run.
const SECRET_KEYS = new Set(
  [
    'authorization',
    'proxy-authorization',
    'cookie',
    'set-cookie',
    'password',
    'basicPassword',
    'bearerToken',
    'token',
    'accessToken',
    'refreshToken',
    'apiKey',
    'api_key',
    'secret',
    'clientSecret',
    'client_secret',
  ].map((k) => k.toLowerCase()),
);

export function sanitizeRun(value: unknown, depth = 0): unknown {
  if (depth > 32) return '<too deep>';
  if (typeof value === 'string') {
    const t = redactSecrets(value);
    return t.length > 2000 ? `${t.slice(0, 2000)}…<truncated>` : t;
  }
  if (Array.isArray(value)) {
    const kept = value.slice(0, 200).map((v) => sanitizeRun(v, depth + 1));
    return value.length > 200 ? [...kept, { truncatedItems: value.length - 200 }] : kept;
  }
  if (isObject(value)) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = SECRET_KEYS.has(k.toLowerCase()) && typeof v === 'string' && v !== '' ? MASK : sanitizeRun(v, depth + 1);
    return out;
  }
  return value;
}

function capped(value: unknown): { value: unknown; truncated: boolean } {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return { value: null, truncated: true };
  }
  if (text === undefined) return { value: null, truncated: true };
  if (text.length <= 65536) return { value, truncated: false };
  return { value: `${text.slice(0, 65536)}…<truncated>`, truncated: true };
}

const parsed = (v: unknown) => {
  if (typeof v !== 'string') return v ?? null;
  try {
    return JSON.parse(v);
  } catch {
    return null;
  }
};

const runMeta = (r: Record<string, unknown>) => ({
  id: r.id,
  kind: r.kind,
  workspaceId: r.workspaceId,
  targetNodeId: r.targetNodeId ?? null,
  environmentId: r.environmentId ?? null,
  startedAt: r.startedAt,
  finishedAt: r.finishedAt ?? null,
  status: r.status,
  totals: parsed(r.totals),
  reportPath: r.reportPath ?? null,
});

export const historyReadTools: ToolDefinition[] = [
  {
    name: 'get_history',
    description: 'Lists recent sent requests for a workspace (defaults to the active one, limit defaults to 20). No response bodies included.',
    inputSchema: obj({ workspaceId: workspaceIdArg, limit: LIMIT }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await readHistory(resolveWorkspaceId(args.workspaceId), clampLimit(args.limit)));
    },
  },
  {
    name: 'list_snapshots',
    description: 'Lists frozen response snapshots saved under a request.',
    inputSchema: obj({ requestId: idArg('Id of the request.') }, ['requestId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      const requestId = String(args.requestId);
      const list = (await snapshotService.listForRequest(requestId)) ?? [];
      return toolResult({
        requestId,
        snapshots: list.map((s) => ({ id: s.id, name: s.name, method: s.method, url: s.url, status: s.status, createdAt: s.createdAt })),
      });
    },
  },
  {
    name: 'get_snapshot',
    description: "Reads one frozen snapshot's request + response, with the response body truncated if large.",
    inputSchema: obj({ snapshotId: idArg('Id of the snapshot (from list_snapshots).') }, ['snapshotId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireWorkspaceContext();
      return toolResult(await readSnapshot(String(args.snapshotId)));
    },
  },
];

export const snapshotDeleteTools: ToolDefinition[] = [
  {
    name: 'delete_snapshot',
    description: 'Deletes a frozen response snapshot.',
    inputSchema: obj({ snapshotId: idArg('Id of the snapshot.') }, ['snapshotId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireWorkspaceContext();
      const snap = await snapshotRecord(String(args.snapshotId));
      await deleteSnapshot(snap.id);
      showNotification(`AI deleted snapshot "${snap.name}"`);
      return toolResult({ id: snap.id, deleted: true });
    },
  },
];

export const historyWriteTools: ToolDefinition[] = [
  {
    name: 'delete_history_entry',
    description: "Deletes one entry from a workspace's request history (ids from get_history).",
    inputSchema: obj({ historyId: idArg('Id of the history entry (from get_history).'), workspaceId: workspaceIdArg }, ['historyId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const historyId = String(args.historyId);
      const entry = ((await historyService.loadHistory(workspaceId)) ?? []).find((r) => r.id === historyId);
      if (!entry) throw notFound(`No history entry ${historyId} in workspace ${workspaceId}`);
      await historyService.deleteHistory(historyId);
      if (workspaceId === useWorkspaceStore.getState().activeWorkspaceId)
        useHistoryStore.setState((s) => ({ entries: s.entries.filter((e) => e.id !== historyId) }));
      showNotification(`AI deleted history entry ${entry.method} ${entry.url}`);
      return toolResult({ id: historyId, workspaceId, deleted: true });
    },
  },
  {
    name: 'clear_history',
    description: 'Deletes ALL request history of a workspace (defaults to the active one).',
    inputSchema: obj({ workspaceId: workspaceIdArg }),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const count = ((await historyService.loadHistory(workspaceId)) ?? []).length;
      await historyService.clearHistory(workspaceId);
      if (workspaceId === useWorkspaceStore.getState().activeWorkspaceId) useHistoryStore.getState().clearHistory();
      showNotification(`AI cleared request history (${count} entries)`);
      return toolResult({ workspaceId, deletedCount: count });
    },
  },
  {
    name: 'list_test_runs',
    description:
      'Lists past collection-runner and load-test runs saved in local run history (newest first) with their summary totals. Use get_test_run for per-request/per-status detail.',
    inputSchema: obj({
      workspaceId: workspaceIdArg,
      targetNodeId: str('Only runs of this collection/folder (collection runs) or load test (load runs).', { minLength: 1 }),
      kind: str('"collection" = collection-runner runs, "load" = load tests. Defaults to both.', { enum: ['collection', 'load'] }),
      limit: LIMIT,
    }),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      const { accountId } = requireWorkspaceContext();
      const workspaceId = resolveWorkspaceId(args.workspaceId);
      const limit = clampLimit(args.limit);
      const kind = typeof args.kind === 'string' ? args.kind : null;
      const rows = (await mcpToolsApi.listTestRuns({ workspaceId, accountId, targetNodeId: typeof args.targetNodeId === 'string' ? args.targetNodeId : null, limit: kind ? 500 : limit })) ?? [];
      return toolResult({ workspaceId, runs: rows.filter((r) => !kind || r.kind === kind).slice(0, limit).map(runMeta) });
    },
  },
  {
    name: 'get_test_run',
    description:
      'Returns one saved run: metadata, totals, the stored results (per-request results for collection runs; latency/status/response groups for load tests) and the config it ran with. Arrays are capped at 200 items, strings at 2000 chars, and secrets are redacted.',
    inputSchema: obj({ testRunId: idArg('Id of the run (from list_test_runs).') }, ['testRunId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      const { accountId } = requireWorkspaceContext();
      const id = String(args.testRunId);
      const run = await mcpToolsApi.getTestRun(id, accountId);
      if (!run) throw notFound(`No such test run: ${id}`);
      const results = capped(sanitizeRun(parsed(run.results)));
      const config = capped(sanitizeRun(parsed(run.config)));
      return toolResult({ ...runMeta(run), results: results.value, resultsTruncated: results.truncated, config: config.value, configTruncated: config.truncated });
    },
  },
];
