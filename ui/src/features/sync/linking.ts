import type { WorkspacePayload } from '@/platform/commands.gen';
import { syncApi } from './api';
import {
  createPersonalServerWorkspace,
  createTeamServerWorkspace,
  getOwnDrafts,
  getSyncSnapshot,
  getSyncStatus,
  readSyncLink,
  teamServerAccount,
  writeSyncLink,
} from '@/services/teamServer';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore, type Workspace } from '@/stores/useWorkspaceStore';
import { saveWorkspace } from '@/features/collections';
import { publishWorkspace, pushWorkspace, refreshConflicts, reloadWorkspaceView, storeCursorAndEpoch } from './engine';
import { useSyncStatusStore, useUnpushedStore } from './useSyncStatusStore';

// Giving a local workspace its server workspace and the first sync that
// makes both sides agree; new workspaces of the signed-in user; local copies
// of server workspaces that are not on this device yet.

export class MissingTeamError extends Error {
  constructor() {
    super('Choose a team to create the server workspace under.');
    this.name = 'MissingTeamError';
  }
}

const SNAPSHOT_CONTENT = ['items', 'environments', 'oauth2Profiles', 'snapshots', 'vaults'] as const;
export const snapshotHasContent = (s: WorkspacePayload) => SNAPSHOT_CONTENT.some((k) => Array.isArray(s[k]) && (s[k]?.length ?? 0) > 0);

const serverFields = (w: Workspace) => ({
  id: w.id,
  name: w.name.trim() || 'Workspace',
  description: w.description ?? null,
  visibility: w.visibility ?? 'personal',
});

/** Adds a workspace to the store and saves it. */
export async function addWorkspace(fields: Omit<Workspace, 'id' | 'createdAt'>, id: string = crypto.randomUUID()): Promise<Workspace> {
  const w: Workspace = { ...fields, id, createdAt: Date.now() };
  const store = useWorkspaceStore.getState();
  store.loadWorkspaces([...store.workspaces, w], store.activeWorkspaceId);
  await saveWorkspace(w);
  return w;
}

/** Changes a workspace in the store and saves it. */
export async function updateWorkspace(id: string, patch: Partial<Workspace>): Promise<void> {
  const store = useWorkspaceStore.getState();
  const current = store.workspaces.find((w) => w.id === id);
  if (!current) return;
  const next = { ...current, ...patch };
  store.loadWorkspaces(store.workspaces.map((w) => (w.id === id ? next : w)), store.activeWorkspaceId);
  await saveWorkspace(next);
}

export async function initializeLinkedWorkspace(local: string, server: string): Promise<void> {
  const states = (await syncApi.stateList({ workspaceId: local })) ?? [];
  if (states.length) return;
  // The cursor is where the server stood before the snapshot was taken: a change published meanwhile
  // is pulled again at the next poll (one the snapshot already holds is known there and left), where a
  // cursor read after the snapshot would pass over it for good.
  const before = await getSyncStatus(server);
  const snapshot = await getSyncSnapshot(server);
  await syncApi.seedWorkspaceState({ workspaceId: local, version: typeof snapshot.version === 'number' ? snapshot.version : 1 });
  // The server keeps one set of drafts per user, not per device, and a publish publishes all of them: drafts
  // this account pushed from another device are that device's unpublished work. This device takes them in as
  // such (pushed, not published, as every later pull of own drafts does) and publishes nothing of them.
  const ownDrafts = await getOwnDrafts(server);
  const taken = snapshotHasContent(snapshot) || ownDrafts.length > 0;
  if (taken) {
    // What this device held before the link stays its own work, recorded as its drafts; a draft from the
    // other device of the same entity is older than that and is left to the other device.
    if (ownDrafts.length && !snapshotHasContent(snapshot)) await syncApi.bootstrap({ workspaceId: local });
    await syncApi.importSnapshot({ workspaceId: local, snapshot });
    if (ownDrafts.length) {
      const me = teamServerAccount()?.ssoUserId;
      await syncApi.applyAuthorDrafts({ workspaceId: local, drafts: ownDrafts, ...(me ? { myUserId: me } : {}) });
    }
    // The server's content came into the workspace on screen (the account's default workspace
    // found again on another device, say): the tree shows it now, not at the next switch.
    if (useWorkspaceStore.getState().activeWorkspaceId === local) await reloadWorkspaceView();
  } else {
    await syncApi.bootstrap({ workspaceId: local });
    await pushWorkspace(local, server);
    const answer = await publishWorkspace(local, server, 'Initial import');
    if (answer.conflicts.length) {
      console.warn('Initial import produced unexpected conflicts', answer.conflicts);
      showNotification('Initial workspace publish produced unexpected conflicts \u2014 please review.', 'warning');
    }
  }
  // After this device's own first publish, the server's position past it.
  const st = taken ? before : await getSyncStatus(server);
  await storeCursorAndEpoch(server, st.latestSeq, st.epoch);
  if (useWorkspaceStore.getState().activeWorkspaceId === local) await refreshConflicts(local).catch(() => {});
}

const refreshUnpushed = (id: string) => useUnpushedStore.getState().refresh(id).catch(() => {});

export async function linkPersonalWorkspace(w: Workspace): Promise<string | undefined> {
  if (w.teamId || !teamServerAccount()) return undefined;
  const existing = await readSyncLink(w.id);
  if (existing) return existing;
  const id = await createPersonalServerWorkspace(serverFields(w));
  await writeSyncLink(w.id, id);
  await initializeLinkedWorkspace(w.id, id);
  await refreshUnpushed(w.id);
  return id;
}

export async function linkTeamWorkspace(w: Workspace, teamId?: string | null): Promise<string> {
  const team = teamId || w.teamId;
  if (!team) throw new MissingTeamError();
  const existing = await readSyncLink(w.id);
  if (existing) return existing;
  const id = await createTeamServerWorkspace(team, serverFields(w));
  await writeSyncLink(w.id, id);
  const account = teamServerAccount();
  await updateWorkspace(w.id, { teamId: team, ...(account && !w.accountId ? { accountId: account.id } : {}) });
  await initializeLinkedWorkspace(w.id, id);
  await refreshUnpushed(w.id);
  return id;
}

export const linkWorkspace = (w: Workspace) => (w.teamId ? linkTeamWorkspace(w) : linkPersonalWorkspace(w));

function eligible(withTeam: boolean): Workspace[] {
  const account = teamServerAccount()?.id;
  if (!account) return [];
  return useWorkspaceStore.getState().workspaces.filter((w) => Boolean(w.teamId) === withTeam && (!w.accountId || w.accountId === account));
}

export async function autoLinkPersonalWorkspaces(): Promise<void> {
  for (const w of eligible(false)) {
    try {
      await linkPersonalWorkspace(w);
    } catch (err) {
      console.error(`Failed to auto-link workspace ${w.id}:`, err);
    }
  }
}

export async function autoLinkTeamWorkspaces(): Promise<void> {
  for (const w of eligible(true)) {
    try {
      await linkTeamWorkspace(w);
    } catch (err) {
      console.error(`Failed to auto-link team workspace ${w.id}:`, err);
    }
  }
}

export interface CreateRequest {
  name: string;
  description?: string | null;
  ownerKind: 'personal' | 'team';
  teamId?: string | null;
  isPublic: boolean;
}

export async function createWorkspace(req: CreateRequest): Promise<string> {
  const account = teamServerAccount();
  if (!account) throw new Error('Sign in to create a workspace.');
  if (req.ownerKind === 'team' && !req.teamId) throw new MissingTeamError();
  const visibility = req.isPublic ? 'public' : req.ownerKind === 'team' ? 'team' : 'personal';
  const w = await addWorkspace({
    name: req.name,
    description: req.description ?? null,
    visibility,
    teamId: req.ownerKind === 'team' ? (req.teamId ?? null) : null,
    accountId: account.id,
  });
  if (req.ownerKind === 'team') await linkTeamWorkspace(w, req.teamId);
  else await linkPersonalWorkspace(w);
  useWorkspaceStore.getState().setActiveWorkspace(w.id);
  return w.id;
}

export async function findLocalWorkspaceForServer(serverId: string, accountId: string | null): Promise<string | undefined> {
  for (const w of useWorkspaceStore.getState().workspaces) {
    if ((w.accountId ?? null) !== accountId) continue;
    if ((await readSyncLink(w.id).catch(() => null)) === serverId) return w.id;
  }
  return undefined;
}

export async function pullServerWorkspace(server: { id: string; name: string; teamId?: string | null; visibility?: string }): Promise<string> {
  const account = teamServerAccount()?.id ?? null;
  const found = await findLocalWorkspaceForServer(server.id, account);
  if (found) {
    useWorkspaceStore.getState().setActiveWorkspace(found);
    return found;
  }
  const vis = server.visibility === 'personal' || server.visibility === 'public' || server.visibility === 'team' ? server.visibility : 'team';
  // Linked before it joins the list: the automatic linking (the start-up's, an account switch's)
  // would otherwise find it unlinked and make a new server workspace of it.
  const id = crypto.randomUUID();
  await writeSyncLink(id, server.id);
  const w = await addWorkspace({ name: server.name, visibility: vis, teamId: server.teamId ?? null, accountId: account }, id);
  const status = useSyncStatusStore.getState();
  status.setStatus('pulling');
  try {
    // Where the server stood before the snapshot, as for a newly linked workspace.
    const st = await getSyncStatus(server.id);
    const snapshot = await getSyncSnapshot(server.id);
    await syncApi.importSnapshot({ workspaceId: w.id, snapshot });
    await storeCursorAndEpoch(server.id, st.latestSeq, st.epoch);
    status.setStatus('synced');
  } catch (err) {
    status.setStatus('error', { error: err instanceof Error ? `${err.name}: ${err.message}` : String(err) });
    throw err;
  }
  useWorkspaceStore.getState().setActiveWorkspace(w.id);
  return w.id;
}
