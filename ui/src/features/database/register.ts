import type { RegistrationContext } from '@/stores/workbench/registration';
import { setWorkbenchHooks } from '@/stores/workbenchHooks';
import { addAccountSwitchParticipant, useAppAuthStore } from '@/features/accounts';
import { dbService } from './service/dbService';
import { consoleKeyOf } from './service/consoleKey';
import { subscribeDbEvents, useDbSessionStore } from './service/useDbSessionStore';
import { useDbGridRegistryStore } from './service/useDbGridRegistryStore';

const activeAccount = () => useAppAuthStore.getState().activeAccountId ?? '';

/** Database sessions: their events, the close guards of console and object tabs, and the account switch. */
export function register({ setStartupStep }: RegistrationContext): void {
  setStartupStep('databaseSessionEvents', async () => {
    await subscribeDbEvents();
    const account = useAppAuthStore.getState().activeAccountId;
    if (account) await useDbSessionStore.getState().refreshAll(account);
  });
  setWorkbenchHooks({
    consoleSession: (tab) => {
      const s = useDbSessionStore.getState();
      const id = s.sessionIdByConsoleKey[consoleKeyOf(tab)];
      const entry = id ? s.sessionsById[id] : undefined;
      return entry ? { sessionId: entry.sessionId, txState: entry.txState ?? 'idle' } : null;
    },
    commitConsole: (sessionId) => dbService.txCommit(sessionId, activeAccount()),
    rollbackConsole: (sessionId) => dbService.txRollback(sessionId, activeAccount()),
    gridRegistration: (tabId) => {
      const reg = useDbGridRegistryStore.getState().registrations[tabId];
      return reg ? { hasPendingChanges: () => reg.hasPendingChanges, submit: () => reg.submit(), discard: () => reg.discard() } : null;
    },
  });
  addAccountSwitchParticipant({
    reset: () => useDbSessionStore.getState().reset(),
    load: async (accountId) => {
      if (accountId) await useDbSessionStore.getState().refreshAll(accountId);
    },
  });
}
