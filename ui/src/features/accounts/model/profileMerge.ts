import type { AccountProfile, AppAccount, AppAuthState } from './types';

export interface ProfileMergeResult {
  accounts: AppAccount[];
  activeAccountId: string | null;
  merged?: { removedId: string; survivorId: string };
}

function given(v: string | undefined): v is string {
  return v !== undefined && v !== null;
}

/**
 * Stores a profile on one account; when it shows that another record is the
 * same user on the same server, the two become one.
 */
export function mergeProfile(
  state: Pick<AppAuthState, 'accounts' | 'activeAccountId'>,
  accountId: string,
  profile: AccountProfile,
  now: number,
  defaultServer: string,
): ProfileMergeResult | null {
  const at = state.accounts.findIndex((a) => a.id === accountId);
  if (at < 0) return null;
  const old = state.accounts[at];
  const firstName = given(profile.firstName) ? profile.firstName : old.firstName;
  const lastName = given(profile.lastName) ? profile.lastName : old.lastName;
  const joined = [firstName, lastName].filter((p) => p).join(' ');
  const updated: AppAccount = {
    ...old,
    firstName,
    lastName,
    name: joined || profile.name || old.name,
    ssoUserId: given(profile.ssoUserId) ? profile.ssoUserId : old.ssoUserId,
    email: given(profile.email) ? profile.email : old.email,
    photoUrl: given(profile.photoUrl) ? profile.photoUrl : old.photoUrl,
    profileFetchedAt: now,
  };
  let accounts = state.accounts.map((a, i) => (i === at ? updated : a));
  let activeAccountId = state.activeAccountId;
  if (!profile.ssoUserId) return { accounts, activeAccountId };

  const other = accounts.findIndex(
    (a, i) => i !== at && a.ssoUserId === profile.ssoUserId && a.serverBaseUrl === updated.serverBaseUrl,
  );
  if (other < 0) return { accounts, activeAccountId };

  const keepAt = Math.min(at, other);
  const dropAt = Math.max(at, other);
  const survivorId = accounts[keepAt].id;
  const removedId = accounts[dropAt].id;
  const survivor: AppAccount = { ...updated, id: survivorId, serverBaseUrl: updated.serverBaseUrl || defaultServer };
  accounts = accounts.filter((_, i) => i !== dropAt).map((a, i) => (i === keepAt ? survivor : a));
  if (activeAccountId === removedId) activeAccountId = survivorId;
  return { accounts, activeAccountId, merged: { removedId, survivorId } };
}
