import { cookieApi, type CookieRecord } from './api';

// What screens use of the cookie jar: accepts the loose values the stores
// hold (undefined for "no account", "no domain") and hands the commands nulls.

type AccountId = string | null | undefined;
const account = (accountId: AccountId) => accountId ?? null;

export const cookieService = {
  getCookies(domain: string | null | undefined, accountId: AccountId): Promise<CookieRecord[]> {
    return cookieApi.getCookies(domain ?? null, account(accountId));
  },

  updateCookie(
    domain: string,
    name: string,
    path: string,
    value: string,
    expiresAt: number | null | undefined,
    accountId: AccountId,
  ): Promise<null> {
    return cookieApi.updateCookie({ domain, name, path, value, expiresAt: expiresAt ?? null, accountId: account(accountId) });
  },

  deleteCookie(domain: string, name: string, path: string, accountId: AccountId): Promise<null> {
    return cookieApi.deleteCookie({ domain, name, path, accountId: account(accountId) });
  },

  cookieHeaderForUrl(url: string, accountId: AccountId): Promise<string> {
    return cookieApi.cookieHeaderForUrl(url, account(accountId));
  },

  getCookieAllowedDomains(accountId: AccountId): Promise<string[]> {
    return cookieApi.getCookieAllowedDomains(account(accountId));
  },

  setCookieAllowedDomains(domains: string[], accountId: AccountId): Promise<null> {
    return cookieApi.setCookieAllowedDomains(domains, account(accountId));
  },
};
