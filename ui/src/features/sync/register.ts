import { settingsService } from '@/services/settingsService';
import { SYNC_LINK_PREFIX, configureTeamServer, readSyncLink, writeSyncLink } from '@/services/teamServer';
import { useCompatStore, type ServerInfo } from '@/services/teamServerCompat';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { activeAccount, addAccountSwitchParticipant, defaultServerAddress, getUserAgent, useAppAuthStore, useServerInfoStore } from '@/features/accounts';
import { resetSyncEngine, startSyncEngine } from './engine';
import { autoLinkPersonalWorkspaces, autoLinkTeamWorkspaces } from './linking';
import { useOrgStore, useTeamsStore } from './useOrgStore';
import { TeamsTab } from './components/TeamsTab';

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

let registered = false;

export function registerSync(setStartupStep: StepSetter): void {
  if (registered) return;
  registered = true;
  configureTeamServer({
    activeAccount: () => activeAccount(),
    refreshActiveToken: () => useAppAuthStore.getState().refreshActiveToken(),
    userAgent: getUserAgent,
    defaultServerAddress,
  });
  // What the account area learns from each server's discovery document decides compatibility too.
  useServerInfoStore.subscribe((s, prev) => {
    for (const [id, record] of Object.entries(s.byAccount)) {
      if (prev.byAccount[id] !== record) useCompatStore.getState().setServerInfo(id, record as ServerInfo);
    }
  });
  registerTabPanel('teams', { Panel: TeamsTab });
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
    async load(_accountId, isCurrent) {
      if (!isCurrent()) return;
      if (activeAccount()) void useOrgStore.getState().loadPendingInvites();
      // The switch does not wait for the links.
      void autoLinkPersonalWorkspaces();
      void autoLinkTeamWorkspaces();
    },
  });
}

export { SYNC_LINK_PREFIX };
