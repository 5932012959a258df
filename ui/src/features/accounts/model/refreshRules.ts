import { tokenExpiry } from './tokenClaims';
import type { AppAccount } from './types';

/** The identity service refused the refresh token itself (a 4xx answer). */
export function isRefusedRefresh(errorText: string): boolean {
  return /^Refresh token error 4\d\d(?!\d)/.test(errorText);
}

/** The account after a token answer {access_token, refresh_token?, expires_in?}. */
export function applyTokenAnswer(account: AppAccount, answer: unknown, now: number): AppAccount {
  const a = (answer ?? {}) as Record<string, unknown>;
  if (typeof a.access_token !== 'string' || a.access_token === '') {
    throw new Error('Token answer has no access_token');
  }
  const accessToken = a.access_token;
  const refreshToken =
    typeof a.refresh_token === 'string' ? a.refresh_token : account.refreshToken;
  const expiresIn = typeof a.expires_in === 'number' ? a.expires_in : undefined;
  const expiresAt = expiresIn ? now + expiresIn * 1000 : (tokenExpiry(accessToken) ?? account.expiresAt);
  return { ...account, accessToken, refreshToken, expiresAt, needsReauth: false };
}
