import type { SaveOAuth2ProfileArgs, SaveTokensArgs } from '@/platform/commands.gen';
import type { ExtraParam, OAuth2ProfileModel, OAuth2ProfileRow, OAuth2TokenResult, OAuth2TokenRow, OAuth2TokenSet } from './types';

// Between the native records and the page's models.

const orAbsent = <T>(v: T | null | undefined): T | undefined => (v === null || v === undefined ? undefined : v);
const orDefault = (v: string | null | undefined, d: string) => (v === null || v === undefined || v === '' ? d : v);

/** A stored parameter list: JSON text of an array of rows; anything else is no rows. */
export function parseParamList(text: string | null | undefined): ExtraParam[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && !Array.isArray(r))
    .map((r) => {
      const row: ExtraParam = {
        key: typeof r.key === 'string' ? r.key : '',
        value: typeof r.value === 'string' ? r.value : '',
        sendIn: typeof r.sendIn === 'string' ? r.sendIn : 'url',
      };
      if (typeof r.enabled === 'boolean') row.enabled = r.enabled;
      return row;
    });
}

export function profileFromRow(row: OAuth2ProfileRow): OAuth2ProfileModel {
  const p: OAuth2ProfileModel = {
    id: row.id,
    name: row.name,
    grantType: orDefault(row.grant_type, 'authorization_code'),
    authUrl: row.auth_url,
    clientId: row.client_id,
    redirectUri: row.redirect_uri,
    clientAuth: orDefault(row.client_auth, 'basic_header'),
    headerPrefix: orDefault(row.header_prefix, 'Bearer'),
    authRequestParams: parseParamList(row.auth_request_params),
    tokenRequestParams: parseParamList(row.token_request_params),
    refreshRequestParams: parseParamList(row.refresh_request_params),
    useBrowser: !!row.use_browser,
  };
  const optional: [keyof OAuth2ProfileModel, string | null][] = [
    ['workspaceId', row.workspace_id],
    ['tokenUrl', row.token_url],
    ['refreshTokenUrl', row.refresh_token_url],
    ['clientSecret', row.client_secret],
    ['scope', row.scope],
    ['state', row.state],
    ['username', row.username],
    ['password', row.password],
  ];
  for (const [k, v] of optional) if (v !== null && v !== undefined) (p as unknown as Record<string, unknown>)[k] = v;
  if (row.share_secrets) p.shareSecrets = true;
  return p;
}

const OPTIONAL_KEYS = ['workspaceId', 'tokenUrl', 'refreshTokenUrl', 'clientSecret', 'scope', 'state', 'username', 'password', 'shareSecrets'] as const;

/** `SaveOAuth2ProfileArgs`: parameter lists as JSON text when they have rows, absent fields left out. */
export function saveArgsFromProfile(p: OAuth2ProfileModel): SaveOAuth2ProfileArgs {
  const out: SaveOAuth2ProfileArgs = {
    id: p.id,
    name: p.name,
    grantType: p.grantType,
    authUrl: p.authUrl,
    clientId: p.clientId,
    redirectUri: p.redirectUri,
    clientAuth: p.clientAuth,
    headerPrefix: p.headerPrefix,
    useBrowser: p.useBrowser,
  };
  for (const k of OPTIONAL_KEYS) if (p[k] !== undefined) Object.assign(out, { [k]: p[k] });
  const lists = ['authRequestParams', 'tokenRequestParams', 'refreshRequestParams'] as const;
  for (const k of lists) {
    const rows = p[k] ?? [];
    if (rows.length > 0) out[k] = JSON.stringify(rows.map((r) => ({ key: r.key, value: r.value, sendIn: r.sendIn, enabled: r.enabled })));
  }
  return out;
}

export function tokenSetFromRow(row: OAuth2TokenRow): OAuth2TokenSet {
  const t: OAuth2TokenSet = { accessToken: row.access_token, obtainedAt: row.obtained_at };
  const rt = orAbsent(row.refresh_token);
  if (rt !== undefined) t.refreshToken = rt;
  const tt = orAbsent(row.token_type);
  if (tt !== undefined) t.tokenType = tt;
  const sc = orAbsent(row.scope);
  if (sc !== undefined) t.scope = sc;
  const id = orAbsent(row.id_token);
  if (id !== undefined) t.idToken = id;
  const ex = orAbsent(row.expires_at);
  if (ex !== undefined) t.expiresAt = ex;
  return t;
}

export function tokenMapFromRows(rows: OAuth2TokenRow[]): Record<string, OAuth2TokenSet> {
  const out: Record<string, OAuth2TokenSet> = {};
  for (const r of rows) out[r.profile_id] = tokenSetFromRow(r);
  return out;
}

/** `SaveTokensArgs` of one set; absent fields left out. */
export function saveTokensArgs(profileId: string, t: OAuth2TokenSet): SaveTokensArgs {
  const out: SaveTokensArgs = { profileId, accessToken: t.accessToken, obtainedAt: t.obtainedAt };
  if (t.refreshToken !== undefined) out.refreshToken = t.refreshToken;
  if (t.tokenType !== undefined) out.tokenType = t.tokenType;
  if (t.scope !== undefined) out.scope = t.scope;
  if (t.idToken !== undefined) out.idToken = t.idToken;
  if (t.expiresAt !== undefined) out.expiresAt = t.expiresAt;
  return out;
}

export function tokenSetFromResult(r: OAuth2TokenResult, now: number = Date.now()): OAuth2TokenSet {
  const t: OAuth2TokenSet = { accessToken: r.accessToken, obtainedAt: now };
  if (r.refreshToken !== undefined) t.refreshToken = r.refreshToken;
  if (r.tokenType !== undefined) t.tokenType = r.tokenType;
  if (r.scope !== undefined) t.scope = r.scope;
  if (r.idToken !== undefined) t.idToken = r.idToken;
  if (typeof r.expiresIn === 'number') t.expiresAt = now + 1000 * r.expiresIn;
  return t;
}

/** The implicit grant's answer, from the redirect's fragment. */
export function tokenSetFromFragment(params: Record<string, string>, now: number = Date.now()): OAuth2TokenSet | null {
  const accessToken = params.access_token;
  if (!accessToken) return null;
  const t: OAuth2TokenSet = { accessToken, obtainedAt: now };
  if (params.token_type !== undefined) t.tokenType = params.token_type;
  if (params.scope !== undefined) t.scope = params.scope;
  if (params.id_token !== undefined) t.idToken = params.id_token;
  const lifetime = /^[+-]?\d+/.exec(params.expires_in ?? '');
  if (lifetime) t.expiresAt = now + 1000 * parseInt(lifetime[0], 10);
  return t;
}

/** A new profile's fields, before it gets an id. */
export function newProfileForm(): Omit<OAuth2ProfileModel, 'id'> {
  return {
    name: '',
    grantType: 'authorization_code',
    authUrl: '',
    tokenUrl: '',
    refreshTokenUrl: '',
    clientId: '',
    clientSecret: '',
    redirectUri: '',
    scope: '',
    state: '',
    clientAuth: 'basic_header',
    headerPrefix: 'Bearer',
    username: '',
    password: '',
    authRequestParams: [],
    tokenRequestParams: [],
    refreshRequestParams: [],
    useBrowser: false,
  };
}
