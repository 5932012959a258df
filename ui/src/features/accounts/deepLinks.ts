// Links of the program's own scheme: the result of a standard sign-in, of a
// company login, and team invitations. Each one is checked here and every
// decision goes to the program's log; the query (it carries tokens) never does.
import { accountsApi } from './api';
import { clearPendingSignInNonce, pendingSignInNonce, useAppAuthStore } from './useAppAuthStore';

export type AddAccount = (accessToken: string, refreshToken?: string) => string;

/** What the company sign-in offers the link handler; filled in when that module loads. */
export interface CompanyLinkTargets {
  pendingOidcNonce(): string | null;
  finishOidcLogin(key: string): Promise<void>;
  handleInviteLink(server: string, token: string): void;
  acceptPendingInvite(serverBaseUrl: string): Promise<void>;
}

const companyTargets: CompanyLinkTargets = {
  pendingOidcNonce: () => null,
  finishOidcLogin: async () => {
    throw new Error('company sign-in is not available');
  },
  handleInviteLink: () => {},
  acceptPendingInvite: async () => {},
};

export function setCompanyLinkTargets(next: Partial<CompanyLinkTargets>): void {
  Object.assign(companyTargets, next);
}

const processed = new Set<string>();

export function logStep(msg: string): void {
  accountsApi.debugLog(msg).catch(() => {});
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The link as it may be logged: everything after the first "?" becomes "...". */
export function loggableLink(link: string): string {
  const q = link.indexOf('?');
  return q < 0 ? link : `${link.slice(0, q)}?...`;
}

export interface LinkConfig {
  prefix: string;
  callbackPath: string;
}

/** Checks one link and hands an accepted one on. Never throws. */
export function handleLink(link: string, config: LinkConfig, add: AddAccount): void {
  try {
    logStep(`tryParse url=${loggableLink(link)}`);
    if (!link.startsWith(config.prefix)) {
      logStep('reject: scheme mismatch');
      return;
    }
    const q = link.indexOf('?');
    const path = (q < 0 ? link : link.slice(0, q)).replace(/\/+$/, '');
    const query = new URLSearchParams(q < 0 ? '' : link.slice(q + 1));
    const param = (k: string) => query.get(k) ?? '';

    if (path === `${config.prefix}invite`) {
      if (processed.has(link)) return logStep('reject: already processed');
      if (!param('server') || !param('token')) return logStep('reject: invite missing server or token');
      processed.add(link);
      logStep('accepted: handling invite deep link');
      companyTargets.handleInviteLink(param('server'), param('token'));
      return;
    }
    if (!path.endsWith(config.callbackPath)) {
      logStep(`reject: path ${path} !endsWith ${config.callbackPath}`);
      return;
    }
    const state = param('state');
    if (param('key')) {
      if (processed.has(link)) return logStep('reject: already processed');
      const pending = companyTargets.pendingOidcNonce();
      if (pending === null || state !== pending) {
        // The expected nonce itself stays out of the log.
        logStep(`reject: company nonce mismatch state=${state} expected=${pending === null ? 'null' : 'a pending nonce'}`);
        return;
      }
      processed.add(link);
      logStep('accepted: finishing company OIDC login');
      companyTargets.finishOidcLogin(param('key')).catch((err: unknown) => logStep(`finishOidcLogin failed: ${errorText(err)}`));
      return;
    }
    if (!param('access_token')) return logStep('reject: no access_token or key');
    // Without a sign-in started in this run there is nothing to match: such a
    // link may come from anywhere, so it is refused.
    const pending = pendingSignInNonce();
    if (pending === null || state !== pending) {
      logStep(`reject: nonce state=${state} expected=${pending === null ? 'null' : 'a pending nonce'}`);
      return;
    }
    if (processed.has(link)) return logStep('reject: already processed');
    processed.add(link);
    logStep('accepted: adding account');
    const id = add(param('access_token'), query.get('refresh_token') || undefined);
    clearPendingSignInNonce();
    const account = useAppAuthStore.getState().accounts.find((a) => a.id === id);
    if (account) companyTargets.acceptPendingInvite(account.serverBaseUrl).catch(() => {});
  } catch (err) {
    logStep(`parse threw: ${errorText(err)}`);
  }
}

/**
 * Listens for links while the program runs and handles the one it was
 * launched with; answers the function that stops listening, or nothing when
 * the registration failed.
 */
export async function registerDeepLinkHandler(add: AddAccount): Promise<(() => void) | undefined> {
  let config: LinkConfig;
  let stop: () => void;
  try {
    const c = await accountsApi.getAppAuthConfig();
    config = { prefix: `${c.deep_link_scheme}://`, callbackPath: c.deep_link_auth_callback_path };
    const cfg = config;
    // Listening starts before the launch link is taken, so none is lost in between.
    stop = await accountsApi.onDeepLink((urls) => urls.forEach((u) => handleLink(u, cfg, add)));
  } catch (err) {
    console.error('deep-link registration failed', err);
    return undefined;
  }
  try {
    const launch = await accountsApi.takeLaunchDeepLink();
    for (const u of launch ?? []) handleLink(u, config, add);
  } catch (err) {
    logStep(`take_launch_deep_link failed: ${errorText(err)}`);
  }
  logStep('deep-link handler registered');
  return stop;
}

/** For tests: forget the links accepted so far. */
export function resetProcessedLinks(): void {
  processed.clear();
}
