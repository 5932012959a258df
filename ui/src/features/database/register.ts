import type { RegistrationContext } from '@/stores/workbench/registration';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { lazyView } from '@/components/lazyView';
import { setWorkbenchHooks } from '@/stores/workbenchHooks';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { addAccountSwitchParticipant, useAppAuthStore } from '@/features/accounts';
import { setWorkspaceLoad } from '@/features/collections';
import { dbService } from './api';
import { consoleKeyOf } from './service/consoleKey';
import { commitTransaction } from './service/commitTransaction';
import { subscribeDbEvents, useDbSessionStore } from './service/useDbSessionStore';
import { useDbGridRegistryStore } from './service/useDbGridRegistryStore';
import { useDataSourceStore } from './stores/useDataSourceStore';
import { useDbConsoleStore } from './stores/useDbConsoleStore';
import { useDbCompletionStore } from './sqlText/sqlCompletion';
import { runDatabaseScopeLoads } from './service/scopeLoads';

const SqlConsolePanel = lazyView(() => import('./console/SqlConsolePanel'), 'SqlConsolePanel');
const DatabaseSidebar = lazyView(() => import('./sidebar/DatabaseSidebar'), 'DatabaseSidebar');

const activeAccount = () => useAppAuthStore.getState().activeAccountId ?? '';

/** The account's data sources, sessions and consoles, loaded with the workspace; the tabs of the old editor kind go. */
export async function loadDatabaseScope(): Promise<void> {
  const tabs = useRequestTabsStore.getState();
  for (const t of tabs.tabs.filter((t) => t.kind === 'db-datasource')) tabs.removeTab(t.id);
  const account = activeAccount();
  try {
    await useDataSourceStore.getState().loadForAccount(account);
    await useDbSessionStore.getState().refreshAll(account);
    await useDbConsoleStore.getState().loadForAccount(account);
  } finally {
    await runDatabaseScopeLoads(account);
  }
}

/** Database sessions: their events, the workspace load, the close guards of console and object tabs, and the account switch. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerTabPanel('db-console', { Panel: SqlConsolePanel, layout: 'full' });
  registerSidebarPanel('database', { Panel: DatabaseSidebar });
  setStartupStep('databaseSessionEvents', subscribeDbEvents);
  setWorkspaceLoad('database', loadDatabaseScope);
  setWorkbenchHooks({
    consoleSession: (tab) => {
      const s = useDbSessionStore.getState();
      const id = s.sessionIdByConsoleKey[consoleKeyOf(tab)];
      const entry = id ? s.sessionsById[id] : undefined;
      // A session whose connection is gone has no transaction left to keep.
      if (!entry || entry.state === 'broken' || entry.state === 'closed') return null;
      return { sessionId: entry.sessionId, txState: entry.txState ?? 'idle', userTx: s.userTxBySessionId[entry.sessionId] ?? false };
    },
    commitConsole: (sessionId) => commitTransaction(sessionId, activeAccount()),
    rollbackConsole: (sessionId) => dbService.txRollback(sessionId, activeAccount()),
    clearConsoleDraft: (tab) => useDbConsoleStore.getState().clearUnsaved(tab.id),
    gridRegistration: (tabId) => {
      const reg = useDbGridRegistryStore.getState().registrations[tabId];
      return reg ? { hasPendingChanges: () => reg.hasPendingChanges, submit: () => reg.submit(), discard: () => reg.discard() } : null;
    },
  });
  addAccountSwitchParticipant({
    reset: () => {
      useDbSessionStore.getState().reset();
      useDataSourceStore.getState().reset();
      useDbConsoleStore.getState().reset();
      useDbCompletionStore.getState().reset();
    },
  });
}
