// The small client of the active account's team server that the account
// screens use: the client headers, a refresh shortly before expiry, and one
// retry with a new token after a 401.
import { useCompatStore, type OutdatedBody } from '@/services/teamServerCompat';
import { accountsApi } from './api';
import { CLIENT_PROTOCOL, defaultServerAddress } from './model/constants';
import { sameOrigin } from './model/serverAddress';
import type { AppAccount } from './model/types';
import { activeAccount, useAppAuthStore } from './useAppAuthStore';
import { getUserAgent } from './userAgent';

export class OutdatedClientError extends Error {
  constructor() {
    super('This version of Brevane is no longer supported by the server. Please update.');
    this.name = 'OutdatedClientError';
  }
}

export interface ApiAnswer<T = unknown> {
  status: number;
  data: T | undefined;
}

let running: Promise<void> | null = null;

/** One refresh at a time; a second caller waits for the running one. */
function sharedRefresh(): Promise<void> {
  if (!running) {
    running = useAppAuthStore
      .getState()
      .refreshActiveToken()
      .finally(() => {
        running = null;
      });
  }
  return running;
}

async function send(account: AppAccount | null, method: string, path: string, body: unknown): Promise<ApiAnswer> {
  const base = (account?.serverBaseUrl || defaultServerAddress()).replace(/\/+$/, '');
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    'User-Agent': await getUserAgent(),
    'X-Brevane-Protocol': CLIENT_PROTOCOL,
  };
  if (account?.accessToken) headers.Authorization = `Bearer ${account.accessToken}`;
  const answer = await accountsApi.httpRequest({
    method,
    url: base + path,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    options: { verifySsl: true },
  });
  let data: unknown;
  if (answer.body && !answer.isBase64) {
    try {
      data = JSON.parse(answer.body);
    } catch {
      data = undefined;
    }
  }
  return { status: answer.status, data };
}

export async function apiCall<T = unknown>(method: string, path: string, body?: unknown): Promise<ApiAnswer<T>> {
  const account = activeAccount();
  if (account?.refreshToken && !account.needsReauth && account.expiresAt && account.expiresAt - Date.now() < 60_000) {
    await sharedRefresh().catch((err: unknown) => console.warn('getConfig: proactive token refresh failed', err));
  }
  let answer = await send(activeAccount(), method, path, body);
  // A session that has ended (the server refused a refreshed token) is not
  // refreshed again by the page's own calls: it stays on the sign-in screen
  // until the user signs in.
  const current = activeAccount();
  if (answer.status === 401 && current?.refreshToken && !current.needsReauth) {
    let refreshed = false;
    try {
      await sharedRefresh();
      refreshed = true;
    } catch (err) {
      console.warn('apiCall: token refresh after 401 failed', err);
    }
    const account = refreshed ? activeAccount() : null;
    if (account) {
      answer = await send(account, method, path, body);
      // A token just refreshed and still refused: the session has ended on the server.
      if (answer.status === 401) useAppAuthStore.getState().expireSession(account.id);
    }
  }
  if (answer.status === 426) {
    // The account's client is too old for its server: the application shows
    // its update screen for it, as for the sync engine's calls.
    const id = activeAccount()?.id;
    const body = answer.data && typeof answer.data === 'object' ? (answer.data as OutdatedBody) : {};
    if (id) useCompatStore.getState().markClientOutdated(id, body);
    throw new OutdatedClientError();
  }
  return answer as ApiAnswer<T>;
}

/**
 * One read on the server of an account that need not be the active one, with
 * its token as it stands: no refresh, and the answer is only looked at.
 */
export function peekAsAccount<T = unknown>(account: AppAccount, method: string, path: string): Promise<ApiAnswer<T>> {
  return send(account, method, path, undefined) as Promise<ApiAnswer<T>>;
}

/** After a 401 to a request of the user's: on the active account's own server, its token is refreshed for the next call. */
export async function refreshForTeamServerUrl(url: string): Promise<void> {
  const account = activeAccount();
  if (!account?.refreshToken || account.needsReauth) return;
  if (!sameOrigin(url, account.serverBaseUrl || defaultServerAddress())) return;
  await sharedRefresh();
}

/** The failure text of an answer with status 400 or above. */
export function answerError(answer: ApiAnswer): string {
  const d = (answer.data ?? {}) as Record<string, unknown>;
  if (typeof d.message === 'string' && d.message) return d.message;
  if (typeof d.error === 'string' && d.error) return d.error;
  return `Request failed with status ${answer.status}`;
}

/** Like apiCall, but an answer with status 400 or above fails with the server's message. */
export async function apiCallOk<T = unknown>(method: string, path: string, body?: unknown): Promise<T | undefined> {
  const answer = await apiCall<T>(method, path, body);
  if (answer.status >= 400) throw new Error(answerError(answer));
  return answer.data;
}
