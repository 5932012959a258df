// The shapes of OAuth 2.0 profiles and token sets in the page, and of the
// records the native commands exchange for them.

export type GrantType = 'authorization_code' | 'authorization_code_pkce' | 'implicit' | 'client_credentials' | 'password';

export const GRANT_TYPES: [GrantType, string][] = [
  ['authorization_code', 'Authorization Code'],
  ['authorization_code_pkce', 'Authorization Code (PKCE)'],
  ['implicit', 'Implicit (legacy)'],
  ['client_credentials', 'Client Credentials'],
  ['password', 'Password Credentials'],
];

/** Grants whose first step is the provider's sign-in page. */
export const usesAuthorizationStep = (g: string) => g === 'authorization_code' || g === 'authorization_code_pkce' || g === 'implicit';
/** Grants that call the token endpoint: all but the implicit one. */
export const usesTokenEndpoint = (g: string) => g !== 'implicit';

export interface ExtraParam {
  key: string;
  value: string;
  sendIn: string;
  enabled?: boolean;
}

export interface OAuth2ProfileModel {
  id: string;
  workspaceId?: string;
  name: string;
  grantType: string;
  authUrl: string;
  tokenUrl?: string;
  refreshTokenUrl?: string;
  clientId: string;
  clientSecret?: string;
  redirectUri: string;
  scope?: string;
  state?: string;
  clientAuth: string;
  headerPrefix: string;
  username?: string;
  password?: string;
  authRequestParams: ExtraParam[];
  tokenRequestParams: ExtraParam[];
  refreshRequestParams: ExtraParam[];
  useBrowser: boolean;
  /** The client secret and password travel with the synced profile (else they stay on this device). */
  shareSecrets?: boolean;
}

export interface OAuth2TokenSet {
  accessToken: string;
  refreshToken?: string;
  tokenType?: string;
  scope?: string;
  idToken?: string;
  expiresAt?: number;
  obtainedAt: number;
}

/** A profile row as `load_oauth2_profiles` answers it. */
export interface OAuth2ProfileRow {
  id: string;
  workspace_id: string | null;
  name: string;
  grant_type: string | null;
  auth_url: string;
  token_url: string | null;
  refresh_token_url: string | null;
  client_id: string;
  client_secret: string | null;
  redirect_uri: string;
  scope: string | null;
  state: string | null;
  client_auth: string | null;
  header_prefix: string | null;
  username: string | null;
  password: string | null;
  auth_request_params: string | null;
  token_request_params: string | null;
  refresh_request_params: string | null;
  use_browser: boolean;
  share_secrets?: boolean;
  created_at: number;
  updated_at: number;
}

/** A token row as `oauth2_get_tokens` answers it. */
export interface OAuth2TokenRow {
  profile_id: string;
  access_token: string;
  refresh_token: string | null;
  token_type: string | null;
  scope: string | null;
  id_token: string | null;
  expires_at: number | null;
  obtained_at: number;
}

/** The answer of the three token-endpoint commands. */
export interface OAuth2TokenResult {
  accessToken: string;
  refreshToken?: string;
  tokenType?: string;
  scope?: string;
  idToken?: string;
  expiresIn?: number;
}

/** The answer of `oauth2_authorize`. */
export interface AuthorizeResult {
  code?: string;
  fragmentParams?: Record<string, string>;
  state: string;
  pkceVerifier?: string;
}

/** The auth of a request, folder or collection. */
export interface AuthSettings {
  authType: string;
  bearerToken?: string | null;
  basicUsername?: string | null;
  basicPassword?: string | null;
  oauth2ProfileId?: string | null;
}

export type OAuth2FlowStage = 'authorize' | 'exchange' | 'refresh';

export class OAuth2FlowError extends Error {
  readonly stage: OAuth2FlowStage;
  constructor(stage: OAuth2FlowStage, message: string) {
    super(message);
    this.name = 'OAuth2FlowError';
    this.stage = stage;
  }
}
