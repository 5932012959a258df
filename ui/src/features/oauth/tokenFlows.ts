import { openExternalUrl } from '@/features/accounts';
import { resolveVariables } from '@/features/environments';
import { getBridge } from '@/platform/bridge';
import { listen } from '@/platform/events';
import type { AuthorizeArgs, ExchangeCodeArgs, FetchTokenArgs, RefreshTokenArgs } from '@/platform/commands.gen';
import { oauth2Service } from './api';
import { tokenSetFromFragment, tokenSetFromResult } from './model/mapping';
import { OAuth2FlowError, type ExtraParam, type OAuth2FlowStage, type OAuth2ProfileModel, type OAuth2TokenSet } from './model/types';

// Getting and refreshing a profile's tokens through the native commands.
// Profile fields are resolved against the caller's variables first; nothing
// here touches the store.

export type Variables = Record<string, unknown>;

const messageOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err));

async function step<T>(stage: OAuth2FlowStage, call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (err) {
    throw new OAuth2FlowError(stage, messageOf(err));
  }
}

function resolver(vars: Variables) {
  const text = (s: string) => resolveVariables(s, vars);
  const optional = (s: string | undefined) => (s === undefined ? undefined : text(s));
  const params = (rows: ExtraParam[] | undefined) =>
    (rows ?? []).filter((r) => r.enabled !== false).map((r) => ({ key: text(r.key), value: text(r.value), sendIn: r.sendIn, enabled: true }));
  return { text, optional, params };
}

/** Leaves out keys whose value is absent. */
function present<T extends object>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;
}

/** The desktop shell has the in-app sign-in window; the browser shell only the system browser. */
export const hasSignInWindow = () => getBridge()?.shell !== 'browser';

/** Which sign-in the authorization step uses in this shell. */
export function authorizationMode(profile: Pick<OAuth2ProfileModel, 'grantType' | 'useBrowser'>): { useBrowser: boolean; forced: boolean } {
  // The implicit answer comes back in the fragment, which only the in-app
  // window sees; the browser shell has no in-app window at all.
  if (profile.grantType === 'implicit') return { useBrowser: false, forced: true };
  if (!hasSignInWindow()) return { useBrowser: true, forced: true };
  return { useBrowser: profile.useBrowser, forced: false };
}

/** The event in which the native side hands the page an authorization page to show. */
export const AUTHORIZATION_PAGE_EVENT = 'brevane://oauth2-authorization-page';

export interface AcquireHooks {
  /**
   * Called once the sign-in in the user's browser is awaited, with the name
   * under which `cancelAuthorization` ends that wait.
   */
  onWait?(waitId: string): void;
}

/** Ends a sign-in wait at once; its token request then fails with "authorization cancelled". */
export const cancelAuthorization = (waitId: string) => oauth2Service.cancelAuthorize(waitId);

/**
 * The browser shell's authorization step: the program's own opener would
 * show the page on the machine the program runs on, which need not be the
 * user's, so this page opens it in a new tab of the browser it runs in. The
 * native side keeps the loopback wait and hands the URL over by the wait's name.
 */
async function authorizeInThisBrowser(args: AuthorizeArgs, hooks: AcquireHooks) {
  const waitId = crypto.randomUUID();
  const unlisten = await listen<{ waitId?: string; url?: string }>(AUTHORIZATION_PAGE_EVENT, (e) => {
    if (e.payload?.waitId === waitId && typeof e.payload.url === 'string') void openExternalUrl(e.payload.url);
  });
  try {
    const answer = oauth2Service.authorize(args, waitId);
    hooks.onWait?.(waitId);
    return await answer;
  } finally {
    unlisten();
  }
}

export async function acquireToken(profile: OAuth2ProfileModel, vars: Variables, hooks: AcquireHooks = {}): Promise<OAuth2TokenSet> {
  const r = resolver(vars);
  const clientId = r.text(profile.clientId);
  const clientSecret = r.optional(profile.clientSecret);
  const grant = profile.grantType;

  if (grant === 'client_credentials' || grant === 'password') {
    if (!profile.tokenUrl) throw new OAuth2FlowError('exchange', 'Profile is missing a token URL');
    const answer = await step('exchange', () =>
      oauth2Service.fetchToken(
        present<FetchTokenArgs>({
          tokenUrl: r.text(profile.tokenUrl!),
          grantType: grant,
          scope: r.optional(profile.scope),
          username: r.optional(profile.username),
          password: r.optional(profile.password),
          clientId,
          clientSecret,
          clientAuth: profile.clientAuth,
          extraParams: r.params(profile.tokenRequestParams),
        }),
      ),
    );
    return tokenSetFromResult(answer);
  }

  if (!profile.authUrl) throw new OAuth2FlowError('authorize', 'Profile is missing an authorization URL');
  const implicit = grant === 'implicit';
  if (implicit && !hasSignInWindow()) {
    throw new OAuth2FlowError('authorize', 'The implicit grant needs the in-app sign-in window, which only the desktop app has.');
  }
  const redirectUri = r.text(profile.redirectUri);
  const args = present<AuthorizeArgs>({
    authUrl: r.text(profile.authUrl),
    clientId,
    redirectUri,
    scope: r.optional(profile.scope),
    state: r.optional(profile.state),
    pkce: grant === 'authorization_code_pkce',
    responseType: implicit ? 'token' : 'code',
    useBrowser: authorizationMode(profile).useBrowser,
    extraParams: r.params(profile.authRequestParams),
  });
  const authorized = await step('authorize', () => (hasSignInWindow() ? oauth2Service.authorize(args) : authorizeInThisBrowser(args, hooks)));

  if (implicit) {
    const set = tokenSetFromFragment(authorized.fragmentParams ?? {});
    if (!set) throw new OAuth2FlowError('authorize', 'Redirect did not include an access token');
    return set;
  }

  if (!profile.tokenUrl) throw new OAuth2FlowError('exchange', 'Profile is missing a token URL');
  const answer = await step('exchange', () =>
    oauth2Service.exchangeCode(
      present<ExchangeCodeArgs>({
        tokenUrl: r.text(profile.tokenUrl!),
        code: authorized.code ?? '',
        redirectUri,
        codeVerifier: authorized.pkceVerifier,
        clientId,
        clientSecret,
        clientAuth: profile.clientAuth,
        extraParams: r.params(profile.tokenRequestParams),
      }),
    ),
  );
  return tokenSetFromResult(answer);
}

export async function refreshTokenSet(profile: OAuth2ProfileModel, current: OAuth2TokenSet, vars: Variables): Promise<OAuth2TokenSet> {
  const refreshToken = current.refreshToken;
  if (!refreshToken) throw new OAuth2FlowError('refresh', 'No refresh token available');
  const endpoint = profile.refreshTokenUrl || profile.tokenUrl;
  if (!endpoint) throw new OAuth2FlowError('refresh', 'Profile is missing a token URL');
  const r = resolver(vars);
  const answer = await step('refresh', () =>
    oauth2Service.refreshToken(
      present<RefreshTokenArgs>({
        tokenUrl: r.text(endpoint),
        refreshToken,
        clientId: r.text(profile.clientId),
        clientSecret: r.optional(profile.clientSecret),
        clientAuth: profile.clientAuth,
        extraParams: r.params(profile.refreshRequestParams),
      }),
    ),
  );
  const next = tokenSetFromResult(answer);
  if (next.refreshToken === undefined) next.refreshToken = current.refreshToken;
  return next;
}
