import type { OAuth2TokenSet } from './types';

// How a token's lifetime reads, and when it counts as about to expire.

export const REFRESH_MARGIN_MS = 30_000;

export function aboutToExpire(t: OAuth2TokenSet, now: number = Date.now()): boolean {
  return t.expiresAt !== undefined && t.expiresAt - now < REFRESH_MARGIN_MS;
}

/** "no expiry", "expired", or "expires in 59m 59s" / "expires in 45s". */
export function expiryLabel(expiresAt: number | undefined, now: number = Date.now()): string {
  if (expiresAt === undefined) return 'no expiry';
  const left = expiresAt - now;
  if (left <= 0) return 'expired';
  const secs = Math.floor(left / 1000);
  return secs >= 60 ? `expires in ${Math.floor(secs / 60)}m ${secs % 60}s` : `expires in ${secs}s`;
}

export const maskToken = (token: string) => '•'.repeat(Math.min(40, [...token].length));
