import { aboutToExpire } from './model/expiry';
import { refreshTokenSet, type Variables } from './tokenFlows';
import { useOAuth2Store } from './useOAuth2Store';

// The Authorization value of a request whose auth is an OAuth 2.0 profile,
// and the refresh after a 401.

const prefixOf = (headerPrefix: string | undefined) => (headerPrefix && headerPrefix !== '' ? headerPrefix : 'Bearer');

export async function resolveOAuth2Header(profileId: string, vars: Variables): Promise<string | null> {
  const { profiles, tokens } = useOAuth2Store.getState();
  const profile = profiles.find((p) => p.id === profileId);
  const set = tokens[profileId];
  if (!profile || !set) return null;
  const prefix = prefixOf(profile.headerPrefix);
  if (aboutToExpire(set) && set.refreshToken) {
    try {
      const fresh = await refreshTokenSet(profile, set, vars);
      useOAuth2Store.getState().setTokenSet(profileId, fresh);
      return `${prefix} ${fresh.accessToken}`;
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      throw new Error(`Token refresh failed: ${message}. Use "Get New Access Token".`);
    }
  }
  return `${prefix} ${set.accessToken}`;
}

/** After a 401: one refresh when the set has a refresh token; null keeps the first answer. */
export async function refreshOAuth2HeaderAfter401(profileId: string, vars: Variables): Promise<string | null> {
  const { profiles, tokens } = useOAuth2Store.getState();
  const profile = profiles.find((p) => p.id === profileId);
  const set = tokens[profileId];
  if (!profile || !set?.refreshToken) return null;
  const fresh = await refreshTokenSet(profile, set, vars);
  useOAuth2Store.getState().setTokenSet(profileId, fresh);
  return `${prefixOf(profile.headerPrefix)} ${fresh.accessToken}`;
}
