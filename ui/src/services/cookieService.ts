import { invoke } from '../platform/invoke';

// The page's access to the native cookie jar. Every call names the account
// whose jar it reads or changes; null is the signed-out jar.

export interface CookieRecord {
  id: string;
  domain: string;
  name: string;
  value: string;
  path: string;
  secure: boolean;
  http_only: boolean;
  same_site: string | null;
  expires_at: number | null;
  created_at: number;
}

type AccountId = string | null | undefined;
const account = (accountId: AccountId) => accountId ?? null;

export const cookieService = {
  getCookies(domain: string | null | undefined, accountId: AccountId): Promise<CookieRecord[]> {
    return invoke<CookieRecord[]>('get_cookies', { domain: domain ?? null, accountId: account(accountId) });
  },

  updateCookie(
    domain: string,
    name: string,
    path: string,
    value: string,
    expiresAt: number | null | undefined,
    accountId: AccountId,
  ): Promise<void> {
    return invoke<void>('update_cookie', {
      domain,
      name,
      path,
      value,
      expiresAt: expiresAt ?? null,
      accountId: account(accountId),
    });
  },

  deleteCookie(domain: string, name: string, path: string, accountId: AccountId): Promise<void> {
    return invoke<void>('delete_cookie', { domain, name, path, accountId: account(accountId) });
  },

  cookieHeaderForUrl(url: string, accountId: AccountId): Promise<string> {
    return invoke<string>('cookie_header_for_url', { url, accountId: account(accountId) });
  },

  getCookieAllowedDomains(accountId: AccountId): Promise<string[]> {
    return invoke<string[]>('get_cookie_allowed_domains', { accountId: account(accountId) });
  },

  setCookieAllowedDomains(domains: string[], accountId: AccountId): Promise<void> {
    return invoke<void>('set_cookie_allowed_domains', { domains, accountId: account(accountId) });
  },
};
