import { useCallback, useState } from 'react';
import { currentVariables } from '@/features/environments';
import { acquireToken, refreshTokenSet } from './tokenFlows';
import { useOAuth2Store } from './useOAuth2Store';

// The token buttons of one host view (a request's or a folder's
// Authorization tab): one busy flag and one error line for its own profile
// and an inherited one alike.

export interface OAuth2TokenActions {
  getToken(profileId?: string | null): Promise<void>;
  refresh(profileId?: string | null): Promise<void>;
  busy: boolean;
  error: string | null;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/**
 * The host's variables are its collection's and the active environment's,
 * with the workspace's vault values, so a profile that names a vault secret
 * works from the panel as it does on Send.
 */
export function useOAuth2TokenActions(nodeId: string | null | undefined, ownProfileId: string | null | undefined): OAuth2TokenActions {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = useCallback(
    async (profileId: string | null | undefined, needsTokens: boolean, work: (vars: Record<string, unknown>) => Promise<void>) => {
      const id = profileId || ownProfileId;
      if (!id) return;
      const store = useOAuth2Store.getState();
      if (!store.profiles.some((p) => p.id === id)) return;
      if (needsTokens && !store.tokens[id]) return;
      setError(null);
      setBusy(true);
      try {
        await work(currentVariables(nodeId ?? null));
      } catch (err) {
        setError(messageOf(err));
      } finally {
        setBusy(false);
      }
    },
    [nodeId, ownProfileId],
  );

  const getToken = useCallback(
    (profileId?: string | null) =>
      run(profileId, false, async (vars) => {
        const id = (profileId || ownProfileId)!;
        const profile = useOAuth2Store.getState().profiles.find((p) => p.id === id)!;
        useOAuth2Store.getState().setTokenSet(id, await acquireToken(profile, vars));
      }),
    [run, ownProfileId],
  );
  const refresh = useCallback(
    (profileId?: string | null) =>
      run(profileId, true, async (vars) => {
        const id = (profileId || ownProfileId)!;
        const { profiles, tokens } = useOAuth2Store.getState();
        const profile = profiles.find((p) => p.id === id)!;
        useOAuth2Store.getState().setTokenSet(id, await refreshTokenSet(profile, tokens[id], vars));
      }),
    [run, ownProfileId],
  );
  return { getToken, refresh, busy, error };
}
