import { readTokenClaims } from './tokenClaims';

function randomBase36(len: number): string {
  return Math.random().toString(36).slice(2, 2 + len);
}

function uuid(): string | null {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    /* not available in this context */
  }
  return null;
}

export function randomAccountId(): string {
  return uuid() ?? `acc_${Date.now()}_${randomBase36(8)}`;
}

export function randomNonce(): string {
  return uuid() ?? `${Date.now()}_${randomBase36(10)}`;
}

/** "sub@host[:port]" of the token and server, or null when either is missing. */
export function canonicalAccountId(accessToken: string | undefined, serverBaseUrl: string | undefined): string | null {
  if (!accessToken || !serverBaseUrl) return null;
  const sub = readTokenClaims(accessToken)?.sub;
  if (typeof sub !== 'string' || sub === '') return null;
  let host: string;
  try {
    host = new URL(serverBaseUrl).host.toLowerCase();
  } catch {
    return null;
  }
  if (!host) return null;
  return `${sub}@${host}`;
}
