import {
  closeTunnelTabs,
  isMockKey,
  isTunnelRunning,
  parseLocalTarget,
  PUBLIC_SUFFIX,
  renameTunnelTabs,
  replayRequestOf,
  requestListGap,
  tunnelService,
  tunnelTrafficWatched,
  useTunnelRuntimeStore,
  useTunnelStore,
  validateSubdomain,
  type ListedRecord,
  type TunnelDefinition,
  type TunnelRequestRecord,
  type TunnelUiStatus,
} from '@/features/tunnels';
import { showNotification } from '@/stores/useNotificationStore';
import { askUser } from '../consent';
import { failed, forbidden, invalidArgs, messageOf, notFound } from '../host/errors';
import { requireSignedIn } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { MASK, capText, toolResult } from '../host/result';
import { isCredentialHeader } from '../host/secrets';
import { bool, idArg, int, obj, str } from './schemas';

// The signed-in account's standalone tunnels through the tunnel store and
// the tunnel runtime store the Tunnels module uses. Publishing a local
// service on the internet is the user's decision: a tunnel the assistant
// starts goes online only once the user said yes in the app.

type Args = Record<string, unknown>;

const SESSION_NOTE =
  'The share relay caps each tunnel session (default 5 minutes, counted from the original claim; reconnects do not reset it). When it expires the tunnel stops with an error (session limit reached) and does not reconnect: call start_tunnel again for a new session.';
const POLL_MS = 250;
const CONNECT_WAIT_MS = 15_000;
/** How long the user has to answer whether a tunnel may go public; with the connection it fits in a minute. */
export const CONSENT_WAIT_MS = 40_000;

const iso = (ms: number | null | undefined) => (typeof ms === 'number' && ms > 0 ? new Date(ms).toISOString() : null);
const statusOf = (id: string): TunnelUiStatus | undefined => useTunnelRuntimeStore.getState().statusByTunnelId[id];

function tunnelOf(id: unknown): TunnelDefinition {
  const key = String(id);
  if (isMockKey(key)) throw invalidArgs("That is a mock's share tunnel; only standalone tunnels are managed by these tools.");
  const t = useTunnelStore.getState().getTunnel(key);
  if (!t) throw notFound(`No such tunnel: ${key}`);
  return t;
}

function view(t: TunnelDefinition, s: TunnelUiStatus | undefined = statusOf(t.id)) {
  const online = s?.status === 'online';
  return {
    id: t.id,
    name: t.name,
    localTarget: `${t.localHost}:${t.localPort}`,
    localHost: t.localHost,
    localPort: t.localPort,
    requestedSubdomain: t.requestedSubdomain || null,
    status: s?.status ?? 'stopped',
    running: isTunnelRunning(s),
    publicUrl: online ? (s?.publicUrl ?? null) : null,
    subdomain: online ? (s?.subdomain ?? null) : null,
    lastPublicUrl: t.publicUrl || null,
    message: s?.message ?? null,
    onlineSince: iso(s?.onlineSince),
    stats: s ? { requests: s.requests, failed: s.failed, bytesIn: s.bytesIn, bytesOut: s.bytesOut, wsOpened: s.wsOpened, wsActive: s.wsActive } : null,
  };
}

export function statusClass(r: Pick<TunnelRequestRecord, 'error' | 'status'>): string {
  if (r.error || !r.status) return 'error';
  if (r.status >= 500) return '5xx';
  if (r.status >= 400) return '4xx';
  if (r.status >= 300) return '3xx';
  return '2xx';
}

const recordSummary = (r: ListedRecord) => ({
  requestId: r.id,
  startedAt: iso(r.startedAt),
  method: r.method,
  path: r.path,
  query: r.query || null,
  status: r.status,
  statusClass: statusClass(r),
  durationMs: r.durationMs,
  bytesIn: r.bytesIn,
  bytesOut: r.bytesOut,
  clientIp: r.clientIp ?? null,
  replayed: r.replayed,
  error: r.error ?? null,
});

function maskedHeaders(headers: Record<string, string[]> | undefined): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [name, values] of Object.entries(headers ?? {})) out[name] = isCredentialHeader(name) ? values.map(() => MASK) : values;
  return out;
}

function bodyView(text: string, binary: boolean, truncated: boolean) {
  if (binary) return { text: null, binary: true, truncated };
  const capped = capText(text);
  return { text: capped.text, binary: false, truncated: truncated || capped.truncated };
}

/**
 * The store's list of the owner's requests is current: events keep it so
 * while a view shows it, but for the requests a busy tunnel's batches left
 * out; else, or then, the program's log is read.
 */
async function current(tunnelId: string): Promise<void> {
  if (!tunnelTrafficWatched() || requestListGap(tunnelId) !== undefined) await useTunnelRuntimeStore.getState().loadRequests(tunnelId);
}

function recordOf(tunnelId: string, requestId: unknown): ListedRecord {
  const r = (useTunnelRuntimeStore.getState().requestsByTunnelId[tunnelId] ?? []).find((x) => x.id === requestId);
  if (!r) throw notFound(`No captured request ${String(requestId)} on tunnel ${tunnelId}`);
  return r;
}

/** The record's body samples: its own, or those kept on the native side (null when they are gone). */
async function bodiesOf(tunnelId: string, r: ListedRecord): Promise<{ requestBody: string; responseBody: string } | null> {
  if (!r.bodiesDetached) return { requestBody: r.requestBody, responseBody: r.responseBody };
  await useTunnelRuntimeStore.getState().loadBodies(tunnelId, r.id);
  return useTunnelRuntimeStore.getState().bodiesByTunnelId[tunnelId]?.[r.id] ?? null;
}

function targetArgs(args: Args): { host?: string; port?: number; subdomain?: string } {
  const out: { host?: string; port?: number; subdomain?: string } = {};
  if (typeof args.localTarget === 'string') {
    const p = parseLocalTarget(args.localTarget);
    if (!p.ok) throw invalidArgs(`Invalid localTarget: ${p.error}`);
    out.host = p.value.host;
    out.port = p.value.port;
  }
  if (args.subdomain === null || (typeof args.subdomain === 'string' && args.subdomain.trim() === '')) out.subdomain = '';
  else if (typeof args.subdomain === 'string') {
    const v = validateSubdomain(args.subdomain);
    if (!v.ok) throw invalidArgs(`Invalid subdomain: ${v.error}`);
    const label = v.value.endsWith(PUBLIC_SUFFIX) ? v.value.slice(0, -PUBLIC_SUFFIX.length) : v.value;
    if (!label) throw invalidArgs(`Invalid subdomain: ${args.subdomain}`);
    out.subdomain = label;
  }
  return out;
}

/** The user's answer to whether the tunnel may publish its local target; anything but yes fails the call. */
async function requirePublishConsent(t: TunnelDefinition): Promise<void> {
  const answer = await askUser(
    {
      title: 'Publish a local service?',
      message: `An AI assistant wants to start the tunnel "${t.name}". While it runs, anyone who has its public URL can reach ${t.localHost}:${t.localPort} on this computer.`,
      details: [
        ['Tunnel', t.name],
        ['Local service', `${t.localHost}:${t.localPort}`],
        ['Public name', t.requestedSubdomain ? `${t.requestedSubdomain}${PUBLIC_SUFFIX}` : `a random name${PUBLIC_SUFFIX}`],
      ],
      confirmLabel: 'Publish',
      declineLabel: "Don't publish",
    },
    CONSENT_WAIT_MS,
  );
  if (answer === 'no') throw forbidden(`The user declined to publish ${t.localHost}:${t.localPort}; tunnel "${t.name}" was not started.`);
  if (answer === 'unanswered')
    throw forbidden(`The user did not answer within ${CONSENT_WAIT_MS / 1000} s whether to publish ${t.localHost}:${t.localPort}; tunnel "${t.name}" was not started.`);
}

const tunnelId = idArg('Id of a standalone tunnel (from list_tunnels).');
const capturedId = int('Captured request id (`requestId` from get_tunnel_traffic).', 0);

export const tunnelTools: ToolDefinition[] = [
  {
    name: 'list_tunnels',
    description:
      "Lists the signed-in account's standalone tunnels (Tunnels sidebar module): local target, requested subdomain, live status (stopped/connecting/online/reconnecting/error), current public URL while online, and traffic counters.",
    inputSchema: obj({}),
    readOnly: true,
    concurrency: 'shared',
    handler: () => {
      requireSignedIn();
      const list = [...useTunnelStore.getState().tunnels].sort((a, b) => a.sortOrder - b.sortOrder);
      return toolResult({ tunnels: list.map((t) => view(t)) });
    },
  },
  {
    name: 'get_tunnel',
    description: 'Returns one standalone tunnel with its live status and public URL, re-reading the status from the tunnel engine.',
    inputSchema: obj({ tunnelId }, ['tunnelId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      const { accountId } = requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      let status = statusOf(t.id);
      try {
        status = await tunnelService.getStatus(t.id, accountId);
      } catch {
        // the runtime store's status stands
      }
      return toolResult({ ...view(t, status), note: SESSION_NOTE });
    },
  },
  {
    name: 'create_tunnel',
    description: `Creates a standalone tunnel that will expose a local HTTP/HTTPS service (e.g. localhost:3000) on a public URL under ${PUBLIC_SUFFIX.slice(1)}. Does not start it — call start_tunnel next.`,
    inputSchema: obj({
      name: str('Display name. Defaults to "New Tunnel".'),
      localTarget: str('Local service to expose: "localhost:3000", "3000", ":3000", "http://127.0.0.1:8080" or "[::1]:3000". Defaults to "localhost:3000".'),
      subdomain: str(`Requested subdomain label (or the label followed by ${PUBLIC_SUFFIX}). Omit for a random one assigned by the server.`),
    }),
    handler: async (args) => {
      const { accountId } = requireSignedIn();
      const parsed = targetArgs(args);
      const now = Date.now();
      const t: TunnelDefinition = {
        id: crypto.randomUUID(),
        accountId,
        name: typeof args.name === 'string' && args.name.trim() ? args.name.trim() : 'New Tunnel',
        localHost: parsed.host ?? 'localhost',
        localPort: parsed.port ?? 3000,
        requestedSubdomain: parsed.subdomain ?? '',
        subdomain: '',
        publicUrl: '',
        sortOrder: useTunnelStore.getState().tunnels.length,
        createdAt: now,
        updatedAt: now,
      };
      let saved: Partial<TunnelDefinition> | null;
      try {
        saved = (await tunnelService.save(t)) as Partial<TunnelDefinition> | null;
      } catch (err) {
        throw failed(`Failed to create tunnel: ${messageOf(err)}`);
      }
      const made = { ...t, ...(saved ?? {}) };
      useTunnelStore.getState().addTunnel(made);
      showNotification(`AI created tunnel "${made.name}"`);
      return toolResult(view(made));
    },
  },
  {
    name: 'update_tunnel',
    description:
      'Renames a standalone tunnel and/or changes its local target or requested subdomain. Changing the target or subdomain requires the tunnel to be stopped (stop_tunnel first).',
    inputSchema: obj(
      {
        tunnelId,
        name: str('New display name.'),
        localTarget: str('New local target, e.g. "localhost:8080" or "8080".'),
        subdomain: { type: ['string', 'null'], description: '"" or null clears it, giving a random subdomain.' },
      },
      ['tunnelId'],
    ),
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      const parsed = targetArgs(args);
      const changes: Partial<TunnelDefinition> = {};
      const name = typeof args.name === 'string' ? args.name.trim() : '';
      if (name && name !== t.name) changes.name = name;
      if (parsed.host !== undefined && parsed.host !== t.localHost) changes.localHost = parsed.host;
      if (parsed.port !== undefined && parsed.port !== t.localPort) changes.localPort = parsed.port;
      if (parsed.subdomain !== undefined && parsed.subdomain !== t.requestedSubdomain) changes.requestedSubdomain = parsed.subdomain;
      if (Object.keys(changes).length === 0) return toolResult({ ...view(t), changed: false });
      let saved: Partial<TunnelDefinition> | null;
      try {
        saved = (await tunnelService.save({ ...t, ...changes })) as Partial<TunnelDefinition> | null;
      } catch (err) {
        throw failed(`Failed to update tunnel: ${messageOf(err)}`);
      }
      useTunnelStore.getState().updateTunnel(t.id, { ...changes, ...(saved ? { subdomain: saved.subdomain ?? t.subdomain, publicUrl: saved.publicUrl ?? t.publicUrl } : {}) });
      if (changes.name) renameTunnelTabs(t.id, changes.name);
      const now = useTunnelStore.getState().getTunnel(t.id) ?? { ...t, ...changes };
      showNotification(`AI updated tunnel "${now.name}"`);
      return toolResult({ ...view(now), changed: true });
    },
  },
  {
    name: 'start_tunnel',
    description: `Starts (connects) a standalone tunnel and waits up to ~15s for it to come online, returning its public URL. The user is asked in the app whether the local service may go public; a refusal or no answer within ${CONSENT_WAIT_MS / 1000}s fails the call. The local target must be reachable for requests to succeed. ${SESSION_NOTE}`,
    inputSchema: obj({ tunnelId }, ['tunnelId']),
    idempotent: true,
    // The user's answer, then the connection.
    timeoutMs: CONSENT_WAIT_MS + CONNECT_WAIT_MS + 5_000,
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      if (isTunnelRunning(statusOf(t.id))) return toolResult({ ...view(t), alreadyRunning: true, note: SESSION_NOTE });
      await requirePublishConsent(t);
      try {
        await useTunnelRuntimeStore.getState().start(t.id);
      } catch (err) {
        throw failed(`Failed to start tunnel: ${String(err)}`);
      }
      for (let waited = 0; statusOf(t.id)?.status === 'connecting' && waited < CONNECT_WAIT_MS; waited += POLL_MS) await new Promise((r) => setTimeout(r, POLL_MS));
      const s = statusOf(t.id);
      if (s?.status === 'error') throw failed(`Tunnel failed to start: ${s.message || 'unknown error'}`);
      showNotification(`AI started tunnel "${t.name}"`);
      const now = useTunnelStore.getState().getTunnel(t.id) ?? t;
      return toolResult({ ...view(now), ...(s?.status === 'connecting' ? { hint: 'Still connecting — poll get_tunnel for the public URL.' } : {}), note: SESSION_NOTE });
    },
  },
  {
    name: 'stop_tunnel',
    description: 'Stops a running standalone tunnel. The public URL stops serving immediately; captured traffic is kept.',
    inputSchema: obj({ tunnelId }, ['tunnelId']),
    idempotent: true,
    timeoutMs: 15_000,
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      const wasRunning = isTunnelRunning(statusOf(t.id));
      if (wasRunning) {
        await useTunnelRuntimeStore.getState().stop(t.id);
        showNotification(`AI stopped tunnel "${t.name}"`);
      }
      return toolResult({ ...view(t), wasRunning });
    },
  },
  {
    name: 'get_tunnel_traffic',
    description:
      "Lists requests captured by a standalone tunnel's traffic inspector, newest first (the app keeps the last 500). Summaries only (method, path, status, timing, sizes) — use get_tunnel_request for headers and bodies.",
    inputSchema: obj(
      {
        tunnelId,
        limit: int('Max records to return. Defaults to 50.', 1, 200),
        offset: int('Records to skip (after filtering) for pagination. Defaults to 0.', 0),
        method: str('Only this HTTP method (case-insensitive).'),
        statusClass: str('"error" = transport failure / no response.', { enum: ['2xx', '3xx', '4xx', '5xx', 'error'] }),
        pathContains: str('Only records whose path+query contains this text (case-insensitive).'),
      },
      ['tunnelId'],
    ),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      await current(t.id);
      const all = useTunnelRuntimeStore.getState().requestsByTunnelId[t.id] ?? [];
      const method = typeof args.method === 'string' && args.method.trim() ? args.method.trim().toUpperCase() : null;
      const needle = typeof args.pathContains === 'string' && args.pathContains.trim() ? args.pathContains.trim().toLowerCase() : null;
      const matching = all.filter(
        (r) =>
          (!method || r.method.toUpperCase() === method) &&
          (typeof args.statusClass !== 'string' || statusClass(r) === args.statusClass) &&
          (!needle || `${r.path}${r.query ? `?${r.query}` : ''}`.toLowerCase().includes(needle)),
      );
      const limit = Math.min(200, Math.max(1, Math.trunc(typeof args.limit === 'number' ? args.limit : 50)));
      const offset = Math.max(0, Math.trunc(typeof args.offset === 'number' ? args.offset : 0));
      const page = matching.slice(offset, offset + limit);
      return toolResult({
        tunnelId: t.id,
        status: statusOf(t.id)?.status ?? 'stopped',
        total: matching.length,
        captured: all.length,
        offset,
        returned: page.length,
        hasMore: offset + page.length < matching.length,
        inflight: (useTunnelRuntimeStore.getState().inflightByTunnelId[t.id] ?? []).map((f) => ({ requestId: f.id, method: f.method, path: f.path, startedAt: iso(f.startedAt) })),
        requests: page.map(recordSummary),
      });
    },
  },
  {
    name: 'get_tunnel_request',
    description:
      'Returns one captured tunnel request in full: request/response headers (credentials masked) and body samples (captured up to 64 KiB each; binary bodies are not returned).',
    inputSchema: obj({ tunnelId, requestId: capturedId, includeBodies: bool('Fetch the request/response body samples. Defaults to true.') }, ['tunnelId', 'requestId']),
    readOnly: true,
    concurrency: 'shared',
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      await current(t.id);
      const r = recordOf(t.id, args.requestId);
      const out: Record<string, unknown> = { ...recordSummary(r), tunnelId: t.id, requestHeaders: maskedHeaders(r.requestHeaders), responseHeaders: maskedHeaders(r.responseHeaders) };
      if (args.includeBodies !== false) {
        const bodies = await bodiesOf(t.id, r);
        if (bodies) {
          out.requestBody = bodyView(bodies.requestBody, r.requestBodyBinary, r.requestBodyTruncated);
          out.responseBody = bodyView(bodies.responseBody, r.responseBodyBinary, r.responseBodyTruncated);
        } else out.bodiesEvicted = true;
      }
      return toolResult(out);
    },
  },
  {
    name: 'replay_tunnel_request',
    description:
      "Re-sends a captured request (same method, path, headers and body) straight to the tunnel's local target, bypassing the public URL, and returns the new captured record. Works while the tunnel is stopped.",
    inputSchema: obj({ tunnelId, requestId: capturedId }, ['tunnelId', 'requestId']),
    timeoutMs: 60_000,
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      await current(t.id);
      const r = recordOf(t.id, args.requestId);
      if (r.requestBodyBinary || r.requestBodyTruncated) throw invalidArgs("This request's body was binary or truncated at capture time, so it can't be replayed faithfully.");
      const bodies = await bodiesOf(t.id, r);
      if (!bodies) throw failed("The captured body is no longer available (evicted); can't replay.");
      const rec = await useTunnelRuntimeStore.getState().replay(t.id, replayRequestOf(r, bodies.requestBody));
      if (!rec) throw failed('Replay failed — is the local target reachable?');
      showNotification(`AI replayed ${r.method} ${r.path} on tunnel "${t.name}"`);
      return toolResult({
        ...recordSummary(rec),
        responseHeaders: maskedHeaders(rec.responseHeaders),
        responseBody: bodyView(rec.responseBody, rec.responseBodyBinary, rec.responseBodyTruncated),
      });
    },
  },
  {
    name: 'clear_tunnel_traffic',
    description:
      "Clears a standalone tunnel's captured traffic list and resets its request/byte counters (the tunnel keeps running). The captured requests are gone afterwards, so this needs \"Allow deletes\".",
    inputSchema: obj({ tunnelId }, ['tunnelId']),
    idempotent: true,
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      await current(t.id);
      const cleared = (useTunnelRuntimeStore.getState().requestsByTunnelId[t.id] ?? []).length;
      useTunnelRuntimeStore.getState().clearRequests(t.id);
      showNotification(`AI cleared traffic of tunnel "${t.name}"`);
      return toolResult({ tunnelId: t.id, cleared });
    },
  },
  {
    name: 'delete_tunnel',
    description: "Deletes a standalone tunnel (stopping it first if it's running) and closes its tab.",
    inputSchema: obj({ tunnelId }, ['tunnelId']),
    destructive: true,
    requiresDeletes: true,
    handler: async (args) => {
      requireSignedIn();
      const t = tunnelOf(args.tunnelId);
      if (isTunnelRunning(statusOf(t.id))) await useTunnelRuntimeStore.getState().stop(t.id);
      closeTunnelTabs(t.id);
      useTunnelStore.getState().removeTunnel(t.id);
      showNotification(`AI deleted tunnel "${t.name}"`);
      return toolResult({ id: t.id, deleted: true });
    },
  },
];
