import { settingsService } from '@/services/settingsService';
import { SYNC_LINK_PREFIX, configureTeamServer, readSyncLink, writeSyncLink } from '@/services/teamServer';
import { useCompatStore, type ServerInfo } from '@/services/teamServerCompat';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import {
  activeAccount,
  addAccountSwitchParticipant,
  addDefaultWorkspaceHold,
  addSignOutStep,
  defaultServerAddress,
  getUserAgent,
  serverInfoService,
  useAppAuthStore,
  useServerInfoStore,
} from '@/features/accounts';
import { syncApi } from './api';
import { registerTreeRowMark, setSaveSyncHooks } from '@/features/collections';
import { registerTabBanner, registerTabMarks } from '@/stores/tabMarks';
import { RequestConflictBanner, treeConflictMarks, useSyncTabMarks } from './components/SyncMarks';
import { conflictInfo, keepMine, pushIfLinked, resetSyncEngine, startSyncEngine, takeServer } from './engine';
import { diffPayloads, formatDiffValue } from './model/conflicts';
import { useSyncStatusStore, useUnpushedStore } from './useSyncStatusStore';
import { autoLinkPersonalWorkspaces, autoLinkTeamWorkspaces } from './linking';
import { readReturnList, rememberForReturn, returnToSignedOutWork } from './signOutReturn';
import { useOrgStore, useTeamsStore } from './useOrgStore';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerToolbarButton } from '@/stores/workbench/toolbar';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { SyncHeaderButtons } from './components/SyncHeaderButtons';
import { SyncBanner } from './components/SyncBanner';
import { lazyView } from '@/components/lazyView';

const TeamsTab = lazyView(() => import('./components/TeamsTab'), 'TeamsTab');

// How team sync joins the program: the client learns about the signed-in
// account, the start-up chain gets its sync steps, and an account switch
// resets the engine and links the new account's workspaces.

type StepSetter = (name: string, run: () => Promise<void> | void) => void;

const LEGACY_LINK = 'sync_workspace_id';

/** The single link of older versions becomes the active workspace's own. */
export async function migrateLegacySyncLink(): Promise<void> {
  const legacy = ((await settingsService.getSetting(LEGACY_LINK)) ?? '').trim();
  if (!legacy) return;
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (ws && !(await readSyncLink(ws))) await writeSyncLink(ws, legacy);
  await settingsService.setSetting(LEGACY_LINK, '');
}

const asObject = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

let registered = false;

export function registerSync(setStartupStep: StepSetter): void {
  if (registered) return;
  registered = true;
  configureTeamServer({
    activeAccount: () => activeAccount(),
    refreshActiveToken: () => useAppAuthStore.getState().refreshActiveToken(),
    sessionRejected: (accountId) => useAppAuthStore.getState().expireSession(accountId),
    userAgent: getUserAgent,
    defaultServerAddress,
  });
  // What the account area learns from each server's discovery document decides compatibility too.
  useServerInfoStore.subscribe((s, prev) => {
    for (const [id, record] of Object.entries(s.byAccount)) {
      if (prev.byAccount[id] !== record) useCompatStore.getState().setServerInfo(id, record as ServerInfo, s.appVersionByAccount[id]);
    }
  });
  registerTabPanel('teams', { Panel: TeamsTab });
  registerTabMarks(useSyncTabMarks);
  registerTabBanner(RequestConflictBanner);
  registerTreeRowMark('sync-conflict', treeConflictMarks);
  // What an explicit save of a request tab asks of sync.
  setSaveSyncHooks({
    holdsConflict: (itemId) => useSyncStatusStore.getState().conflicts.some((c) => c.entityType === 'item' && c.entityId === itemId),
    conflictInfo: (ws, itemId) => conflictInfo(ws, 'item', itemId),
    keepMine: (ws, itemId) => keepMine(ws, 'item', itemId),
    takeServer: async (ws, c) => {
      const deleted = c.reason === 'deleted_on_server';
      const link = await readSyncLink(ws);
      if (link) await takeServer(ws, link, 'item', c.entityId, c.serverPayload, deleted);
      else
        await syncApi.adoptServer({ workspaceId: ws, entityType: 'item', entityId: c.entityId, serverPayload: c.serverPayload ?? null, deleted });
    },
    refreshUnpushed: (ws) => useUnpushedStore.getState().refresh(ws),
    syncRun: (ws) => pushIfLinked(ws),
    // An item keeps its content under `data`: its fields are compared one by one, so the question names the URL that changed.
    diff: (mine, server) => {
      const m = asObject(mine);
      const s = asObject(server);
      const rows = [
        ...diffPayloads({ ...m, data: undefined }, { ...s, data: undefined }),
        ...diffPayloads(asObject(m.data), asObject(s.data)).map((r) => ({ ...r, field: `data.${r.field}` })),
      ].filter((r) => r.field !== 'data');
      return rows.map((r) => ({ field: r.field, mine: formatDiffValue(r.mine), server: formatDiffValue(r.server) }));
    },
  });
  setStartupStep('migrateLegacySyncSettings', migrateLegacySyncLink);
  setStartupStep('pendingInvitations', async () => {
    if (activeAccount()) await useOrgStore.getState().loadPendingInvites();
    else useOrgStore.getState().reset();
  });
  setStartupStep('dataChangedListener', startSyncEngine);
  setStartupStep('autoLinkLocalWorkspaces', autoLinkPersonalWorkspaces);
  setStartupStep('autoLinkTeamWorkspaces', autoLinkTeamWorkspaces);
  addAccountSwitchParticipant({
    reset() {
      resetSyncEngine();
      useOrgStore.getState().reset();
      useTeamsStore.getState().setTeams([]);
    },
    async load(accountId, isCurrent) {
      if (!isCurrent()) return;
      if (activeAccount()) void useOrgStore.getState().loadPendingInvites();
      // The new account's server may speak another protocol: its discovery decides whether sync runs.
      if (accountId) void serverInfoService.refresh(accountId).catch(() => {});
      // The switch does not wait for the links; work of an earlier sign-in comes back first.
      void (async () => {
        if (accountId) await returnToSignedOutWork(accountId, isCurrent).catch((err) => console.warn('Could not bring back the signed-out work:', err));
        if (!isCurrent()) return;
        void autoLinkPersonalWorkspaces();
        void autoLinkTeamWorkspaces();
      })();
    },
  });
  // What signing out keeps so that signing in again brings the synced work back.
  addSignOutStep(rememberForReturn);
  addDefaultWorkspaceHold(async (accountId) => (await readReturnList(accountId)) !== null);
}

export { SYNC_LINK_PREFIX };

export function register({ setStartupStep }: RegistrationContext): void {
  registerSync(setStartupStep);
  // Publish and the change log, beside New and Import.
  registerToolbarButton({ id: 'sync', order: 20, Component: SyncHeaderButtons });
  registerWorkbenchOverlay({ id: 'sync-banner', Component: SyncBanner, place: 'banner' });
}
