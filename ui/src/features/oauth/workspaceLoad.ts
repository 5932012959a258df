import { oauth2Service } from './api';
import { profileFromRow, tokenMapFromRows } from './model/mapping';
import { useOAuth2Store } from './useOAuth2Store';

// Filling the store for a workspace: the profile load and the token load are
// two steps of the workspace load and run beside its other steps. Once both
// have settled, token sets whose profile is not among the loaded ones are
// dropped, with their stored rows.

interface Run {
  workspaceId: string;
  profiles: Promise<void>;
  tokens: Promise<void>;
  tokensTaken: boolean;
}
let pending: Run | null = null;

const ok = (p: Promise<unknown>) =>
  p.then(
    () => true,
    () => false,
  );

function start(workspaceId: string): Run {
  const profiles = oauth2Service.loadProfiles(workspaceId).then((rows) => useOAuth2Store.getState().loadProfiles(rows.map(profileFromRow)));
  const tokens = oauth2Service.loadTokens(workspaceId).then((rows) => useOAuth2Store.getState().loadTokens(tokenMapFromRows(rows)));
  const run: Run = { workspaceId, profiles, tokens, tokensTaken: false };
  void Promise.all([ok(profiles), ok(tokens)]).then(([profilesLoaded]) => {
    if (pending === run) pending = null;
    // After a failed profile load the list is not this workspace's: comparing
    // with it could drop sets whose profiles were never loaded.
    if (!profilesLoaded) return;
    const store = useOAuth2Store.getState();
    const known = new Set(store.profiles.map((p) => p.id));
    for (const id of Object.keys(store.tokens)) if (!known.has(id)) store.clearTokenSet(id);
  });
  return run;
}

export function loadProfilesForWorkspace(workspaceId: string): Promise<void> {
  pending = start(workspaceId);
  return pending.profiles;
}

/** The token half of the run the profile step began for this workspace, else a run of its own. */
export function loadTokensForWorkspace(workspaceId: string): Promise<void> {
  const run = pending && pending.workspaceId === workspaceId && !pending.tokensTaken ? pending : start(workspaceId);
  run.tokensTaken = true;
  return run.tokens;
}
