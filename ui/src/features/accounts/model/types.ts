/** How a company account signs in and renews its tokens at its own server. */
export interface CompanyAuth {
  mode: 'ldap' | 'oidc';
  providerName?: string;
  instanceName?: string;
  refreshUrl: string;
  revokeUrl?: string;
}

/** One signed-in account. The two tokens are kept in memory and in the credential store only. */
export interface AppAccount {
  id: string;
  accessToken: string;
  refreshToken?: string;
  expiresAt?: number;
  serverBaseUrl: string;
  needsReauth?: boolean;
  companyAuth?: CompanyAuth;
  ssoUserId?: string;
  email?: string;
  firstName?: string;
  lastName?: string;
  name?: string;
  photoUrl?: string;
  profileFetchedAt?: number;
}

export interface AccountIdMove {
  from: string;
  to: string;
}

export interface AppAuthState {
  accounts: AppAccount[];
  activeAccountId: string | null;
  pendingAccountIdMigrations: AccountIdMove[];
}

export interface AccountProfile {
  ssoUserId?: string;
  email?: string;
  firstName?: string;
  lastName?: string;
  photoUrl?: string;
  name?: string;
}

/** The sign-in configuration built into the native side. */
export interface AppAuthConfig {
  auth_url: string;
  client_id: string;
  redirect_uri: string;
  scope: string;
  deep_link_scheme: string;
  deep_link_auth_callback_path: string;
}

/** The token endpoint's answer as the native refresh hands it over. */
export interface TokenResponse {
  access_token: string;
  token_type?: string | null;
  expires_in?: number | null;
  refresh_token?: string | null;
  refresh_token_expires_in?: number | null;
  scope?: string | null;
  id_token?: string | null;
}

export function hasProfile(a: Pick<AppAccount, 'firstName' | 'lastName' | 'email'>): boolean {
  return Boolean(a.firstName || a.lastName || a.email);
}

export function isCompanyAccount(a: AppAccount): boolean {
  return a.companyAuth !== undefined && a.companyAuth !== null;
}
