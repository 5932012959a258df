// The name, e-mail and picture of an identity-service account, read from the
// service's profile endpoint and kept in the account record.
import { accountsApi } from './api';
import { profileEndpoint } from './model/constants';
import type { AccountProfile } from './model/types';
import { hasProfile, isCompanyAccount } from './model/types';
import { useAppAuthStore } from './useAppAuthStore';
import { getUserAgent } from './userAgent';

export const PROFILE_TIMEOUT_MS = 10_000;
export const PROFILE_FRESH_MS = 86_400_000;

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/** The profile behind an access token, "unauthorized" on a 401, else null; never fails. */
export async function fetchSsoProfile(accessToken: string): Promise<AccountProfile | 'unauthorized' | null> {
  try {
    const answer = await accountsApi.httpRequest({
      method: 'GET',
      url: profileEndpoint(),
      headers: {
        Authorization: `Bearer ${accessToken}`,
        Accept: 'application/json',
        'Accept-Language': navigator.language || 'en',
        'User-Agent': await getUserAgent(),
      },
      options: { verifySsl: true, timeoutMs: PROFILE_TIMEOUT_MS, followRedirects: false },
    });
    if (answer.status === 401) return 'unauthorized';
    if (answer.status !== 200 || answer.isBase64) return null;
    const body = JSON.parse(answer.body) as { success?: unknown; payload?: Record<string, unknown> };
    if (body.success !== true || !body.payload || typeof body.payload !== 'object') return null;
    const p = body.payload;
    const user = p.user as Record<string, unknown> | undefined;
    if (!user || typeof user !== 'object') return null;
    const primary = p.primaryIdentifier as { name?: unknown; value?: unknown } | undefined;
    return {
      ssoUserId: text(p.id),
      email: primary && primary.name === 'email' ? text(primary.value) : undefined,
      firstName: text(user.fName),
      lastName: text(user.lName),
      photoUrl: text(user.photo),
    };
  } catch {
    return null;
  }
}

const inFlight = new Set<string>();

/** Reads and stores one account's profile; never fails. */
export async function loadAccountProfile(accountId: string): Promise<void> {
  if (inFlight.has(accountId)) return;
  inFlight.add(accountId);
  try {
    const store = useAppAuthStore.getState();
    const wasActive = store.activeAccountId === accountId;
    const account = store.accounts.find((a) => a.id === accountId);
    if (!account || isCompanyAccount(account)) return;
    let answer = await fetchSsoProfile(account.accessToken);
    if (answer === 'unauthorized') {
      if (!wasActive || !account.refreshToken) return;
      try {
        await useAppAuthStore.getState().refreshActiveToken();
      } catch {
        return;
      }
      const again = useAppAuthStore.getState().accounts.find((a) => a.id === accountId);
      if (!again) return;
      answer = await fetchSsoProfile(again.accessToken);
    }
    if (answer && answer !== 'unauthorized') useAppAuthStore.getState().updateAccountProfile(accountId, answer);
  } catch {
    /* tried again at the next start */
  } finally {
    inFlight.delete(accountId);
  }
}

/** Reads the profiles that are missing or older than a day. */
export function backfillAccountProfiles(now = Date.now()): void {
  for (const a of useAppAuthStore.getState().accounts) {
    if (!hasProfile(a) || !a.profileFetchedAt || now - a.profileFetchedAt > PROFILE_FRESH_MS) void loadAccountProfile(a.id);
  }
}
