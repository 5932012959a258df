import { invoke } from '@/platform/invoke';

// The native cookie-jar commands, one function each. Every call names the
// account whose jar it reads or changes; null is the signed-out jar.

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

export const cookieApi = {
  getCookies: (domain: string | null, accountId: string | null) =>
    invoke('get_cookies', { domain, accountId }),
  updateCookie: (args: {
    domain: string;
    name: string;
    path: string;
    value: string;
    expiresAt: number | null;
    accountId: string | null;
  }) => invoke('update_cookie', args),
  deleteCookie: (args: { domain: string; name: string; path: string; accountId: string | null }) =>
    invoke('delete_cookie', args),
  cookieHeaderForUrl: (url: string, accountId: string | null) =>
    invoke('cookie_header_for_url', { url, accountId }),
  getCookieAllowedDomains: (accountId: string | null) =>
    invoke('get_cookie_allowed_domains', { accountId }),
  setCookieAllowedDomains: (domains: string[], accountId: string | null) =>
    invoke('set_cookie_allowed_domains', { domains, accountId }),
};
