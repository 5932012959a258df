import type { ChangeEntryArg, DraftEntryArg, PublishedEntityArg, ServerConflictArg, WorkspacePayload } from '@/platform/commands.gen';
import { httpRequest } from '@/platform/nativeHttp';
import { redactSecrets } from '@/services/redact';
import { settingsService } from '@/services/settingsService';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { CLIENT_PROTOCOL_NUMBER, useCompatStore, type OutdatedBody } from './teamServerCompat';

// The one client of the team server that sync, teams and the change log use.
// Every call goes through the native HTTP client with the account's bearer
// token and the protocol header; a 401 gets one refresh and one more try, a
// 426 pauses the account. There is no queue, cache or retry loop here: the
// sync engine's poll is what repeats a failed pull.

export const REFRESH_MARGIN_MS = 60_000;
const EXCERPT_CHARS = 300;
export const SYNC_LINK_PREFIX = 'sync_link_';

/** What the client needs of the signed-in account; the accounts area provides it at start. */
export interface TeamServerAccount {
  id: string;
  accessToken?: string;
  refreshToken?: string;
  expiresAt?: number;
  needsReauth?: boolean;
  serverBaseUrl?: string;
  ssoUserId?: string;
}

export interface TeamServerHost {
  activeAccount(): TeamServerAccount | null;
  refreshActiveToken(): Promise<void>;
  /** A fresh token was refused too: the session has ended on the server. */
  sessionRejected(accountId: string): void;
  userAgent(): Promise<string>;
  defaultServerAddress(): string;
}

let host: TeamServerHost = {
  activeAccount: () => null,
  refreshActiveToken: async () => {},
  sessionRejected: () => {},
  userAgent: async () => 'brevane-desktop/0.0.0 (unknown; unknown)',
  defaultServerAddress: () => '',
};

export function configureTeamServer(next: Partial<TeamServerHost>): void {
  host = { ...host, ...next };
}
export const teamServerAccount = () => host.activeAccount();

export interface HttpResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
  isBase64?: boolean;
}

export interface ApiResult<T = Record<string, unknown>> {
  status: number;
  data: T;
  raw: HttpResponse;
}

export class ClientOutdatedError extends Error {
  body: OutdatedBody;
  constructor(body: OutdatedBody) {
    super(typeof body.message === 'string' && body.message ? body.message : 'This client is no longer supported by this server; please update.');
    this.name = 'ClientOutdatedError';
    this.body = body;
  }
}

export class SyncV2UnsupportedError extends Error {
  constructor() {
    super('Server doesn\u2019t support Sync v2 \u2014 please update the server.');
    this.name = 'SyncV2UnsupportedError';
  }
}

export async function readSyncLink(localWorkspaceId: string): Promise<string | null> {
  const v = await settingsService.getSetting(SYNC_LINK_PREFIX + localWorkspaceId);
  const t = (v ?? '').trim();
  return t ? t : null;
}

export function writeSyncLink(localWorkspaceId: string, serverWorkspaceId: string): Promise<void> {
  return settingsService.setSetting(SYNC_LINK_PREFIX + localWorkspaceId, serverWorkspaceId.trim());
}

let refreshing: Promise<void> | null = null;
/** One token refresh at a time: callers during a refresh wait for that same one. */
export function refreshTokenOnce(): Promise<void> {
  refreshing ??= host.refreshActiveToken().finally(() => {
    refreshing = null;
  });
  return refreshing;
}

export async function getConfig(): Promise<{ baseUrl: string; workspaceId?: string; token?: string }> {
  let account = host.activeAccount();
  if (account?.refreshToken && !account.needsReauth && account.expiresAt && account.expiresAt - Date.now() < REFRESH_MARGIN_MS) {
    try {
      await refreshTokenOnce();
    } catch (err) {
      console.warn('getConfig: proactive token refresh failed', err);
    }
    account = host.activeAccount();
  }
  const baseUrl = (account?.serverBaseUrl || host.defaultServerAddress()).trim();
  const active = useWorkspaceStore.getState().activeWorkspaceId;
  const workspaceId = active ? ((await readSyncLink(active).catch(() => null)) ?? undefined) : undefined;
  return { baseUrl, ...(workspaceId ? { workspaceId } : {}), ...(account?.accessToken ? { token: account.accessToken } : {}) };
}

export function bodyExcerpt(raw: HttpResponse): string {
  if (raw.isBase64) return '<binary body>';
  return redactSecrets(raw.body ?? '').slice(0, EXCERPT_CHARS);
}

function headerValue(headers: Record<string, string> | undefined, name: string): string | undefined {
  for (const [k, v] of Object.entries(headers ?? {})) if (k.toLowerCase() === name) return v;
  return undefined;
}

function parseBody(raw: HttpResponse): Record<string, unknown> {
  if (!raw.body || raw.isBase64) return {};
  try {
    const v: unknown = JSON.parse(raw.body);
    return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function send(method: string, url: string, token: string | undefined, body: unknown, requestId?: string): Promise<HttpResponse> {
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    'User-Agent': await host.userAgent(),
    'X-Brevane-Protocol': String(CLIENT_PROTOCOL_NUMBER),
  };
  if (token) headers.Authorization = `Bearer ${token}`;
  return httpRequest({
    method,
    url,
    headers,
    body: body === undefined ? null : JSON.stringify(body),
    options: requestId ? { verifySsl: true, requestId } : { verifySsl: true },
  });
}

/** `requestId` names the call for `cancel_http_request`. */
export async function apiCallRaw(method: string, path: string, body?: unknown, requestId?: string): Promise<HttpResponse> {
  const config = await getConfig();
  const url = config.baseUrl.replace(/\/$/, '') + path;
  let raw = await send(method, url, config.token, body, requestId);
  // A session that has ended (the server refused a refreshed token) is not
  // refreshed again by the page's own calls: it stays on the sign-in screen
  // until the user signs in.
  if (raw.status === 401 && config.token && !host.activeAccount()?.needsReauth) {
    let refreshed = false;
    try {
      await refreshTokenOnce();
      refreshed = true;
    } catch (err) {
      console.warn('apiCallRaw: token refresh after 401 failed', err);
    }
    const again = refreshed ? await getConfig() : null;
    if (again?.token) {
      raw = await send(method, url, again.token, body, requestId);
      const account = host.activeAccount();
      if (raw.status === 401 && account) host.sessionRejected(account.id);
    }
  }
  const account = host.activeAccount();
  const protocol = headerValue(raw.headers, 'x-brevane-protocol');
  const serverVersion = headerValue(raw.headers, 'x-brevane-server-version');
  if (account && (protocol !== undefined || serverVersion !== undefined)) {
    try {
      useCompatStore.getState().noteResponseHeaders(account.id, { protocol, serverVersion });
    } catch (err) {
      console.warn('noteResponseHeaders failed:', err);
    }
  }
  if (raw.status < 200 || raw.status > 299) {
    const own = Object.fromEntries(Object.entries(raw.headers ?? {}).filter(([k]) => k.toLowerCase().startsWith('x-brevane-')));
    console.warn(`syncClient: ${method} ${path} -> ${raw.status}`, own, bodyExcerpt(raw));
  }
  if (raw.status === 426) {
    const parsed = parseBody(raw) as OutdatedBody;
    if (account) useCompatStore.getState().markClientOutdated(account.id, parsed);
    throw new ClientOutdatedError(parsed);
  }
  return raw;
}

export async function apiCall<T = Record<string, unknown>>(method: string, path: string, body?: unknown, requestId?: string): Promise<ApiResult<T>> {
  const raw = await apiCallRaw(method, path, body, requestId);
  return { status: raw.status, data: parseBody(raw) as T, raw };
}

export function messageSuffix(value: unknown): string {
  if (value && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string' && (value as { message: string }).message) {
    return `: ${(value as { message: string }).message}`;
  }
  return '';
}

export function describeApiError(result: ApiResult<unknown>): string {
  const data = (result.data ?? {}) as Record<string, unknown>;
  if (typeof data.message === 'string' && data.message) return `: ${data.message}`;
  if (typeof data.error === 'string') {
    const extra = Object.entries(data)
      .filter(([k, v]) => k !== 'error' && (typeof v === 'string' || typeof v === 'number' || typeof v === 'boolean'))
      .map(([k, v]) => `${k}=${String(v)}`);
    return `: ${data.error}${extra.length ? ` (${extra.join(', ')})` : ''}`;
  }
  const excerpt = bodyExcerpt(result.raw);
  return excerpt ? `: ${excerpt}` : '';
}

const ok = (r: ApiResult<unknown>, ...statuses: number[]) => statuses.includes(r.status);
const failure = (operation: string, r: ApiResult<unknown>) => new Error(`${operation} failed (${r.status})${describeApiError(r)}`);
const ws = (id: string) => `/api/workspaces/${encodeURIComponent(id)}`;

// The records that travel; the sync commands read them unchanged.
export type ServerRecord = Record<string, unknown>;
export interface SyncStatusAnswer {
  latestSeq: number;
  epoch?: number;
  draftCount: number;
}
export interface SyncChangesAnswer {
  changes: ChangeEntryArg[];
  latestSeq: number;
  epoch?: number;
  resetRequired?: boolean;
}
export interface PushedChange {
  entityType: string;
  entityId: string;
  action: string;
  payload: unknown;
  baseVersion: number;
  changedAt: string;
}
/** An entity the publish gave a version, as changelog_mark_published takes it. */
export type PublishedEntity = PublishedEntityArg;
export interface PublishAnswer {
  published: PublishedEntity[];
  conflicts: ServerConflictArg[];
}
export interface Resolution {
  entityType: string;
  entityId: string;
  choice: 'mine' | 'server';
}
export interface PublishSummary {
  id: string;
  message: string;
  actorName?: string | null;
  actorId?: string | null;
  createdAt?: string | null;
  entityCount: number;
}
export interface PublishChange {
  entityType: string;
  entityId: string;
  seq: number;
  action: string;
  name?: string | null;
  payload?: unknown;
  previousPayload?: unknown;
}

export async function getSyncStatus(serverWorkspace: string): Promise<SyncStatusAnswer> {
  const r = await apiCall<SyncStatusAnswer>('GET', `${ws(serverWorkspace)}/sync/status`);
  if (!ok(r, 200)) throw failure('sync/status', r);
  return r.data;
}

export async function getSyncChanges(serverWorkspace: string, since: number, limit = 500, epoch?: number): Promise<SyncChangesAnswer> {
  const q = new URLSearchParams({ since: String(since), limit: String(limit) });
  if (typeof epoch === 'number') q.set('epoch', String(epoch));
  const r = await apiCall<SyncChangesAnswer>('GET', `${ws(serverWorkspace)}/sync/changes?${q}`);
  if (r.status === 404) throw new SyncV2UnsupportedError();
  if (!ok(r, 200)) throw failure('sync/changes', r);
  return { ...r.data, changes: Array.isArray(r.data.changes) ? r.data.changes : [] };
}

export async function getSyncSnapshot(serverWorkspace: string): Promise<WorkspacePayload> {
  const r = await apiCall<WorkspacePayload>('GET', `${ws(serverWorkspace)}/sync/snapshot`);
  if (!ok(r, 200)) throw failure('sync/snapshot', r);
  return r.data;
}

export async function pushDrafts(serverWorkspace: string, changes: PushedChange[]): Promise<{ draftCount: number }> {
  const r = await apiCall<{ draftCount: number }>('PUT', `${ws(serverWorkspace)}/sync/drafts`, { changes });
  if (!ok(r, 200)) {
    const counts = new Map<string, number>();
    for (const c of changes) counts.set(c.entityType, (counts.get(c.entityType) ?? 0) + 1);
    const list = [...counts].map(([t, n]) => `${t}=${n}`).join(',');
    throw new Error(`sync/drafts push failed (${r.status})${describeApiError(r)} [clientProtocol=${CLIENT_PROTOCOL_NUMBER}, changes: ${list}]`);
  }
  return r.data;
}

export async function getOwnDrafts(serverWorkspace: string): Promise<DraftEntryArg[]> {
  const r = await apiCall<{ changes?: DraftEntryArg[] }>('GET', `${ws(serverWorkspace)}/sync/drafts`);
  if (!ok(r, 200)) throw failure('sync/drafts get', r);
  return Array.isArray(r.data.changes) ? r.data.changes : [];
}

export async function discardServerDrafts(serverWorkspace: string, entityType?: string, entityId?: string): Promise<void> {
  const q = entityType !== undefined && entityId !== undefined ? `?${new URLSearchParams({ entityType, entityId })}` : '';
  const r = await apiCall('DELETE', `${ws(serverWorkspace)}/sync/drafts${q}`);
  if (!ok(r, 204)) throw failure('sync/drafts discard', r);
}

export async function publishDrafts(serverWorkspace: string, message: string, resolutions?: Resolution[], requestId?: string): Promise<PublishAnswer> {
  const body = resolutions && resolutions.length ? { message, resolutions } : { message };
  const r = await apiCall<Partial<PublishAnswer>>('POST', `${ws(serverWorkspace)}/sync/publish`, body, requestId);
  if (!ok(r, 200)) throw failure('sync/publish', r);
  return { published: Array.isArray(r.data.published) ? r.data.published : [], conflicts: Array.isArray(r.data.conflicts) ? r.data.conflicts : [] };
}

export async function listPublishes(serverWorkspace: string, limit = 20, offset = 0): Promise<PublishSummary[]> {
  const raw = await apiCallRaw('GET', `${ws(serverWorkspace)}/publishes?${new URLSearchParams({ limit: String(limit), offset: String(offset) })}`);
  const r: ApiResult<unknown> = { status: raw.status, data: {}, raw };
  if (!ok(r, 200)) throw failure('publishes list', { ...r, data: parseBody(raw) });
  if (!raw.body) return [];
  try {
    const v: unknown = JSON.parse(raw.body);
    return Array.isArray(v) ? (v as PublishSummary[]) : [];
  } catch {
    return [];
  }
}

export async function getPublish(serverWorkspace: string, publishId: string): Promise<{ changes: PublishChange[] } & ServerRecord> {
  const r = await apiCall<{ changes?: PublishChange[] }>('GET', `${ws(serverWorkspace)}/publishes/${encodeURIComponent(publishId)}`);
  if (!ok(r, 200)) throw failure('publish detail', r);
  return { ...r.data, changes: Array.isArray(r.data.changes) ? r.data.changes : [] };
}

export interface NewServerWorkspace {
  id: string;
  name: string;
  description: string | null;
  visibility: string;
}

export async function createPersonalServerWorkspace(w: NewServerWorkspace): Promise<string> {
  const r = await apiCall<{ id?: unknown }>('POST', '/api/workspaces', w);
  if (!ok(r, 200, 201) || typeof r.data.id !== 'string') throw failure('workspace create', r);
  return r.data.id;
}

export async function createTeamServerWorkspace(teamId: string, w: NewServerWorkspace): Promise<string> {
  const r = await apiCall<{ id?: unknown }>('POST', `/api/teams/${encodeURIComponent(teamId)}/workspaces`, w);
  if (!ok(r, 200, 201) || typeof r.data.id !== 'string') throw new Error(`Create workspace failed (${r.status})`);
  return r.data.id;
}
