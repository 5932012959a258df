import { useCallback } from 'react';
import { currentVariables } from '@/features/environments';
import { acquireToken, cancelAuthorization, refreshTokenSet } from './tokenFlows';
import { useOAuth2Store } from './useOAuth2Store';

// The token buttons of one host view (a request's or a folder's
// Authorization tab), for its own profile and an inherited one alike. What
// is under way, and what failed, belongs to each profile in the store: two
// views of one profile agree, and a wait on one profile blocks no other.

export interface OAuth2TokenActions {
  getToken(profileId?: string | null): Promise<void>;
  refresh(profileId?: string | null): Promise<void>;
  /** Ends the profile's wait for the sign-in in the user's browser. */
  cancel(profileId?: string | null): void;
  busy(profileId?: string | null): boolean;
  /** Whether the profile's request waits for a sign-in that Cancel can end. */
  cancellable(profileId?: string | null): boolean;
  error(profileId?: string | null): string | null;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** Cancels that end a wait on purpose: their failure is no error to show. */
const cancelledWaits = new Set<string>();

/**
 * The host's variables are its collection's and the active environment's,
 * with the workspace's vault values, so a profile that names a vault secret
 * works from the panel as it does on Send.
 */
export function useOAuth2TokenActions(nodeId: string | null | undefined, ownProfileId: string | null | undefined): OAuth2TokenActions {
  const pending = useOAuth2Store((s) => s.pending);
  const errors = useOAuth2Store((s) => s.requestErrors);
  const idOf = useCallback((profileId: string | null | undefined) => profileId || ownProfileId || null, [ownProfileId]);

  const run = useCallback(
    async (profileId: string | null | undefined, needsTokens: boolean, work: (id: string, vars: Record<string, unknown>) => Promise<void>) => {
      const id = idOf(profileId);
      if (!id) return;
      const store = useOAuth2Store.getState();
      if (!store.profiles.some((p) => p.id === id)) return;
      if (needsTokens && !store.tokens[id]) return;
      if (!store.beginRequest(id)) return;
      let error: string | null = null;
      try {
        await work(id, currentVariables(nodeId ?? null));
      } catch (err) {
        error = messageOf(err);
      } finally {
        const waitId = useOAuth2Store.getState().pending[id]?.waitId;
        if (waitId && cancelledWaits.delete(waitId)) error = null;
        useOAuth2Store.getState().endRequest(id, error);
      }
    },
    [nodeId, idOf],
  );

  const getToken = useCallback(
    (profileId?: string | null) =>
      run(profileId, false, async (id, vars) => {
        const profile = useOAuth2Store.getState().profiles.find((p) => p.id === id)!;
        const set = await acquireToken(profile, vars, { onWait: (waitId) => useOAuth2Store.getState().setRequestWait(id, waitId) });
        useOAuth2Store.getState().setTokenSet(id, set);
      }),
    [run],
  );
  const refresh = useCallback(
    (profileId?: string | null) =>
      run(profileId, true, async (id, vars) => {
        const { profiles, tokens } = useOAuth2Store.getState();
        const profile = profiles.find((p) => p.id === id)!;
        useOAuth2Store.getState().setTokenSet(id, await refreshTokenSet(profile, tokens[id], vars));
      }),
    [run],
  );
  const cancel = useCallback(
    (profileId?: string | null) => {
      const id = idOf(profileId);
      const waitId = id ? useOAuth2Store.getState().pending[id]?.waitId : undefined;
      if (!waitId) return;
      cancelledWaits.add(waitId);
      void cancelAuthorization(waitId).catch((err: unknown) => {
        cancelledWaits.delete(waitId);
        console.warn('Failed to cancel the OAuth2 sign-in wait:', err);
      });
    },
    [idOf],
  );
  const busy = useCallback((profileId?: string | null) => {
    const id = idOf(profileId);
    return !!id && !!pending[id];
  }, [idOf, pending]);
  const cancellable = useCallback((profileId?: string | null) => {
    const id = idOf(profileId);
    return !!id && !!pending[id]?.waitId;
  }, [idOf, pending]);
  const error = useCallback((profileId?: string | null) => {
    const id = idOf(profileId);
    return (id && errors[id]) || null;
  }, [idOf, errors]);
  return { getToken, refresh, cancel, busy, cancellable, error };
}
