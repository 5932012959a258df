// Signing in to a company's own team server: its discovery document, directory
// (LDAP) login against the server itself, OIDC login in the browser that comes
// back as a link, invitations, and each account's view of its server.
import { accountHooks } from './accountHooks';
import { accountsApi, type HttpAnswer } from './api';
import { CLIENT_PROTOCOL, FORMER_SERVER_ADDRESS, defaultServerAddress } from './model/constants';
import { randomNonce } from './model/ids';
import type { AppAccount, CompanyAuth } from './model/types';
import { insecureServerReason, normalizeServerAddress, sameOrigin, serverCompareKey } from './model/serverAddress';
import { openExternalUrl } from './signInService';
import { apiCall, answerError, peekAsAccount } from './teamServerClient';
import { useAppAuthStore, type CompanyTokens } from './useAppAuthStore';
import { useCompanySsoDialogStore, useInviteConfirmStore } from './useAccountDialogs';
import { useServerInfoStore } from './useServerInfoStore';
import { getUserAgent } from './userAgent';
import { settingsService } from '@/services/settingsService';

export class CompanyAuthError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CompanyAuthError';
  }
}

/** A redirect that leaves the server's origin, or too many of them: never followed. */
class RedirectRefusedError extends CompanyAuthError {}

/**
 * The server answered no discovery document (no answer, an error status, or
 * something else than a document): it has no sign-in of its own, so the
 * standard sign-in for that address is the way on.
 */
export class NoDiscoveryError extends CompanyAuthError {
  constructor(
    readonly serverBaseUrl: string,
    message: string,
  ) {
    super(message);
    this.name = 'NoDiscoveryError';
  }
}

export const COMPANY_TIMEOUT_MS = 15_000;
const MAX_REDIRECTS = 5;

function text(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

/**
 * One request, following redirects only within the address's own origin:
 * passwords, keys and tokens must never be re-sent to another host.
 */
async function requestSameOrigin(method: string, url: string, headers: Record<string, string>, body?: string): Promise<HttpAnswer> {
  let current = url;
  let m = method;
  let b = body;
  for (let hop = 0; ; hop++) {
    const answer = await accountsApi.httpRequest({
      method: m,
      url: current,
      headers,
      body: b,
      options: { verifySsl: true, timeoutMs: COMPANY_TIMEOUT_MS, followRedirects: false },
    });
    const location = Object.entries(answer.headers ?? {}).find(([k]) => k.toLowerCase() === 'location')?.[1];
    if (answer.status < 300 || answer.status > 399 || !location) return answer;
    let next: string;
    try {
      next = new URL(location, current).toString();
    } catch {
      return answer;
    }
    if (!sameOrigin(next, current)) {
      throw new RedirectRefusedError(`The server redirected to another address (${new URL(next).origin}); not following it`);
    }
    if (hop + 1 >= MAX_REDIRECTS) throw new RedirectRefusedError('The server redirected too many times');
    if (answer.status !== 307 && answer.status !== 308 && m !== 'GET' && m !== 'HEAD') {
      m = 'GET';
      b = undefined;
    }
    current = next;
  }
}

/** One call to a company server; fails with the server's message outside 2xx. */
export async function companyRequest<T = Record<string, unknown>>(
  method: string,
  url: string,
  body?: unknown,
  accessToken?: string,
): Promise<T | undefined> {
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    'User-Agent': await getUserAgent(),
    'X-Brevane-Protocol': CLIENT_PROTOCOL,
  };
  if (accessToken) headers.Authorization = `Bearer ${accessToken}`;
  const answer = await requestSameOrigin(method, url, headers, body === undefined ? undefined : JSON.stringify(body));
  let parsed: unknown;
  if (answer.body && !answer.isBase64) {
    try {
      parsed = JSON.parse(answer.body);
    } catch {
      parsed = undefined;
    }
  }
  if (answer.status < 200 || answer.status > 299 || answer.isBase64) {
    const msg = parsed && typeof parsed === 'object' ? text((parsed as Record<string, unknown>).message) : undefined;
    throw new CompanyAuthError(msg ?? `Request failed with status ${answer.status}`);
  }
  return parsed as T | undefined;
}

export interface DiscoveryAuth {
  mode?: string;
  provider_name?: string;
  login_url?: string;
  exchange_url?: string;
  refresh_url?: string;
  revoke_url?: string;
}

export interface Discovery {
  instance_name?: string;
  auth?: DiscoveryAuth;
  [key: string]: unknown;
}

const AUTH_URL_KEYS = ['login_url', 'exchange_url', 'refresh_url', 'revoke_url'] as const;

/**
 * Reads a server's discovery document. The sign-in endpoints it names must be
 * on the server's own origin: otherwise a document could send directory
 * passwords or tokens anywhere.
 */
export async function discoverServer(address: string): Promise<{ serverBaseUrl: string; discovery: Discovery }> {
  const serverBaseUrl = normalizeServerAddress(address);
  if (!serverBaseUrl) throw new CompanyAuthError('Enter a server address');
  const insecure = insecureServerReason(serverBaseUrl);
  if (insecure) throw new CompanyAuthError(insecure);
  let discovery: Discovery | undefined;
  try {
    discovery = await companyRequest<Discovery>('GET', `${serverBaseUrl}/.well-known/brevane`);
  } catch (err) {
    const why = err instanceof Error ? err.message : String(err);
    const text = `Couldn't read the sign-in settings of ${serverBaseUrl}: ${why}`;
    // A redirect elsewhere is refused, not taken for a server without a document.
    if (err instanceof RedirectRefusedError) throw new CompanyAuthError(text);
    throw new NoDiscoveryError(serverBaseUrl, text);
  }
  if (!discovery || typeof discovery !== 'object' || Array.isArray(discovery)) {
    throw new NoDiscoveryError(serverBaseUrl, `${serverBaseUrl} did not answer with a Brevane discovery document`);
  }
  const auth = discovery.auth;
  if (auth !== undefined && (auth === null || typeof auth !== 'object')) {
    throw new NoDiscoveryError(serverBaseUrl, `${serverBaseUrl} did not answer with a Brevane discovery document`);
  }
  for (const key of AUTH_URL_KEYS) {
    const v = auth?.[key];
    if (v !== undefined && (typeof v !== 'string' || !sameOrigin(v, serverBaseUrl))) {
      throw new CompanyAuthError(`The server's ${key} is not on ${serverBaseUrl}; refusing to sign in there`);
    }
  }
  return { serverBaseUrl, discovery };
}

function companyAuthOf(mode: 'ldap' | 'oidc', serverBaseUrl: string, auth: DiscoveryAuth, instanceName?: string): CompanyAuth {
  const providerName = text(auth.provider_name) ?? (mode === 'ldap' ? 'Active Directory' : undefined);
  const out: CompanyAuth = { mode, refreshUrl: text(auth.refresh_url) ?? `${serverBaseUrl}/auth/refresh` };
  if (providerName !== undefined) out.providerName = providerName;
  if (text(instanceName)) out.instanceName = instanceName;
  if (text(auth.revoke_url)) out.revokeUrl = auth.revoke_url;
  return out;
}

interface TokenAnswer {
  access_token?: unknown;
  refresh_token?: unknown;
  expires_in?: unknown;
}

function tokensOf(answer: TokenAnswer | undefined): CompanyTokens {
  const accessToken = text(answer?.access_token);
  if (!accessToken) throw new CompanyAuthError('The server answered without an access token');
  const tokens: CompanyTokens = { accessToken };
  if (text(answer?.refresh_token)) tokens.refreshToken = answer!.refresh_token as string;
  if (typeof answer?.expires_in === 'number' && answer.expires_in > 0) tokens.expiresIn = answer.expires_in;
  return tokens;
}

export async function loginWithLdap(
  serverBaseUrl: string,
  username: string,
  password: string,
  auth: DiscoveryAuth,
  instanceName?: string,
): Promise<string> {
  const answer = await companyRequest<TokenAnswer>('POST', `${serverBaseUrl}/auth/login`, { username, password });
  return completeCompanySignIn(serverBaseUrl, tokensOf(answer), companyAuthOf('ldap', serverBaseUrl, auth, instanceName));
}

interface PendingCompanyLogin {
  nonce: string;
  serverBaseUrl: string;
  exchangeUrl: string;
  companyAuth: CompanyAuth;
}

// Memory only: a login started in an earlier run cannot be finished.
let pendingLogin: PendingCompanyLogin | null = null;

export function pendingOidcNonce(): string | null {
  return pendingLogin?.nonce ?? null;
}

export async function startOidcLogin(serverBaseUrl: string, auth: DiscoveryAuth, instanceName?: string): Promise<void> {
  const loginUrl = text(auth.login_url);
  const exchangeUrl = text(auth.exchange_url);
  if (!loginUrl || !exchangeUrl) throw new CompanyAuthError('Server did not provide an OIDC login URL');
  const nonce = randomNonce();
  pendingLogin = { nonce, serverBaseUrl, exchangeUrl, companyAuth: companyAuthOf('oidc', serverBaseUrl, auth, instanceName) };
  await openExternalUrl(`${loginUrl}?${new URLSearchParams({ state: nonce })}`);
}

/** Trades the key of a finished browser login for tokens; false when no login was pending. */
export async function finishOidcLogin(key: string): Promise<boolean> {
  const pending = pendingLogin;
  if (!pending) return false;
  pendingLogin = null;
  const answer = await companyRequest<TokenAnswer>('POST', pending.exchangeUrl, { key });
  await completeCompanySignIn(pending.serverBaseUrl, tokensOf(answer), pending.companyAuth);
  return true;
}

export async function completeCompanySignIn(serverBaseUrl: string, tokens: CompanyTokens, companyAuth: CompanyAuth): Promise<string> {
  const store = useAppAuthStore.getState();
  const id = store.addCompanyAccount(serverBaseUrl, tokens, companyAuth);
  let profile: Record<string, unknown> | undefined;
  try {
    profile = await companyRequest('GET', `${serverBaseUrl}/api/me`, undefined, tokens.accessToken);
  } catch {
    profile = undefined;
  }
  if (profile && typeof profile === 'object') {
    useAppAuthStore.getState().updateAccountProfile(id, {
      ssoUserId: text(profile.id),
      email: text(profile.email),
      name: text(profile.name),
    });
  }
  await acceptPendingInvite(serverBaseUrl);
  return id;
}

// ---- invitations ----

let pendingInvite: { serverBaseUrl: string; token: string } | null = null;

export function hasPendingInvite(): boolean {
  return pendingInvite !== null;
}

/** "Organisation / Team" of an invitation addressed to the account, when its server lists it. */
async function inviteTeamLabel(account: AppAccount | undefined, token: string): Promise<string | null> {
  try {
    const path = '/api/invites/pending';
    const answer = account ? await peekAsAccount<unknown>(account, 'GET', path) : await apiCall<unknown>('GET', path);
    if (answer.status < 200 || answer.status > 299 || !Array.isArray(answer.data)) return null;
    const row = (answer.data as Record<string, unknown>[]).find((r) => r && r.token === token);
    if (!row) return null;
    const team = text(row.teamName);
    const org = text(row.organizationName);
    if (team && org) return `${org} / ${team}`;
    return team ?? org ?? null;
  } catch {
    return null;
  }
}

function askToJoin(serverBaseUrl: string, teamLabel: string | null): Promise<boolean> {
  const confirm = useInviteConfirmStore.getState();
  confirm.pending?.resolve(false);
  return new Promise((resolve) => {
    confirm.set({
      serverBaseUrl,
      teamLabel: teamLabel ?? '',
      resolve: (yes) => {
        useInviteConfirmStore.getState().set(null);
        resolve(yes);
      },
    });
  });
}

/**
 * An invitation link can come from anywhere, so it is accepted only after the
 * user has seen which server and team it joins; until then it changes nothing,
 * not even which account is active.
 */
async function acceptInviteToken(serverBaseUrl: string, token: string, account?: AppAccount): Promise<void> {
  try {
    const yes = await askToJoin(serverBaseUrl, await inviteTeamLabel(account, token));
    if (!yes) return;
    if (account) {
      const store = useAppAuthStore.getState();
      if (!store.accounts.some((a) => a.id === account.id)) return;
      if (store.activeAccountId !== account.id) store.setActiveAccount(account.id);
    }
    const answer = await apiCall('POST', '/api/invites/accept', { token });
    if (answer.status < 200 || answer.status > 299) {
      throw new Error(`Accept invite failed (${answer.status}): ${answerError(answer)}`);
    }
    inviteHooks.accepted();
    accountHooks.notify('success', 'Invitation accepted.');
  } catch (err) {
    console.error('Failed to accept invite from deep link:', err);
  }
}

/** What the organisations screens do after an invitation was accepted (they reload). */
export const inviteHooks = { accepted: () => {} };

/** Links may name a server without its scheme; the dialog signs in to the normalised address. */
const inviteKey = (address: string) => serverCompareKey(normalizeServerAddress(address));

export function handleInviteLink(server: string, token: string): void {
  const s = server.trim();
  if (!s || !token) return;
  const key = inviteKey(s);
  const account = useAppAuthStore.getState().accounts.find((a) => inviteKey(a.serverBaseUrl) === key);
  if (account) {
    void acceptInviteToken(account.serverBaseUrl, token, account);
    return;
  }
  pendingInvite = { serverBaseUrl: s, token };
  useCompanySsoDialogStore.getState().openDialog(s);
}

export async function acceptPendingInvite(serverBaseUrl: string): Promise<void> {
  if (!pendingInvite || inviteKey(pendingInvite.serverBaseUrl) !== inviteKey(serverBaseUrl)) return;
  const { token } = pendingInvite;
  pendingInvite = null;
  const key = inviteKey(serverBaseUrl);
  const account = useAppAuthStore.getState().accounts.find((a) => inviteKey(a.serverBaseUrl) === key);
  void acceptInviteToken(serverBaseUrl, token, account);
}

// ---- server information ----

let appVersion: Promise<string> | null = null;

function version(): Promise<string> {
  appVersion ??= accountsApi.appVersion().catch(() => '0.0.0');
  return appVersion;
}

export const serverInfoService = {
  async refresh(accountId: string): Promise<void> {
    const account = useAppAuthStore.getState().accounts.find((a) => a.id === accountId);
    if (!account || !account.serverBaseUrl) return;
    try {
      const v = await version();
      const { discovery } = await discoverServer(account.serverBaseUrl);
      useServerInfoStore.getState().setServerInfo(accountId, discovery, v);
    } catch (err) {
      console.warn(`serverInfoService.refresh(${accountId}): discovery failed`, err);
    }
  },
  async refreshAll(): Promise<void> {
    await Promise.all(useAppAuthStore.getState().accounts.map((a) => serverInfoService.refresh(a.id)));
  },
};

/** Server addresses kept by older versions: the legacy setting and the public server's former address. */
export async function migrateServerBaseUrls(): Promise<void> {
  const raw = (await settingsService.getSetting('sync_base_url')) ?? '';
  const legacy = raw.trim();
  const store = useAppAuthStore.getState();
  const active = store.accounts.find((a) => a.id === store.activeAccountId);
  if (legacy && legacy !== defaultServerAddress() && active && (!active.serverBaseUrl || active.serverBaseUrl === defaultServerAddress())) {
    store.setAccountServerBaseUrl(active.id, legacy);
  }
  if (raw !== '') await settingsService.setSetting('sync_base_url', '');
  for (const a of useAppAuthStore.getState().accounts) {
    if (a.serverBaseUrl === FORMER_SERVER_ADDRESS) useAppAuthStore.getState().setAccountServerBaseUrl(a.id, defaultServerAddress());
  }
}
