import { isHydrationComplete, whenHydrated } from '@/features/collections';
import { useAppAuthStore } from '@/features/accounts';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { notReady } from './errors';

// Whether the app can serve a call now. Checked afresh on every call: the
// user may sign out or switch workspaces between two calls.

export const STILL_STARTING = 'Brevane is still starting up. Retry in a moment.';
export const UI_NOT_READY =
  'Brevane UI is not ready yet (app still starting or on the sign-in screen). Open the app window and retry.';
export const NO_WORKSPACE = 'No active workspace. Create or select a workspace in the Brevane app first.';
export const NOT_SIGNED_IN = 'Not signed in to Brevane (or the session needs re-authentication). Sign in in the app and retry.';

// Tests stand in for the start-up hydration through this.
let hydrated: () => boolean = isHydrationComplete;
let hydratedLater: () => Promise<void> = whenHydrated;
export function setHydratedCheck(check: () => boolean, later?: () => Promise<void>): void {
  hydrated = check;
  hydratedLater = later ?? (() => new Promise<void>(() => {}));
}

/** Null once the stores are loaded, else a promise that settles when they are. */
export const storesLoaded = (): Promise<void> | null => (hydrated() ? null : hydratedLater());

export function requireWorkspaceContext(): { accountId: string; workspaceId: string } {
  if (!hydrated()) throw notReady(STILL_STARTING);
  const auth = useAppAuthStore.getState();
  const account = auth.accounts.find((a) => a.id === auth.activeAccountId);
  if (!auth.activeAccountId || account?.needsReauth) throw notReady(UI_NOT_READY);
  const workspaceId = useWorkspaceStore.getState().activeWorkspaceId;
  if (!workspaceId) throw notReady(NO_WORKSPACE);
  return { accountId: auth.activeAccountId, workspaceId };
}

export function requireSignedIn(): { accountId: string; accessToken: string } {
  if (!hydrated()) throw notReady(STILL_STARTING);
  const auth = useAppAuthStore.getState();
  const account = auth.accounts.find((a) => a.id === auth.activeAccountId);
  if (!auth.activeAccountId || !account || account.needsReauth) throw notReady(NOT_SIGNED_IN);
  return { accountId: account.id, accessToken: account.accessToken };
}

export function resolveWorkspaceId(given?: unknown): string {
  if (typeof given === 'string' && given !== '') return given;
  const active = useWorkspaceStore.getState().activeWorkspaceId;
  if (active) return active;
  throw notReady('No workspaceId given and no active workspace is set.');
}
