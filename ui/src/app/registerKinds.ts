import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerDocumentKinds } from '@/features/documents';
import { initHistory } from '@/features/history';
import { registerRequestKinds, setRequestSources } from '@/features/requests';
import {
  collectionsAccountParticipant,
  hydrateOnStart,
  installCollectionHooks,
  startCollectionAutosave,
  startTabAutosave,
} from '@/features/collections';
import { EnvironmentPanel, currentVariables, rememberActiveEnvironment } from '@/features/environments';
import { registerVaultKinds } from '@/features/vaults';
import { registerSync } from '@/features/sync';
import { registerCrashReports } from '@/features/crash';
import { registerWorkspaceScreens } from '@/features/workspaces';
import { installImportExport } from '@/features/import-export';
import { installSnapshots } from '@/features/snapshots';
import { installOAuth } from '@/features/oauth';
import { ConsoleTabPanel } from '@/shell/console/ConsoleTabPanel';
import { setStartupStep } from './startupChain';
import { startTabsSettingsMirror } from './tabsMirror';
import { addAccountSwitchParticipant, checkLocalDataClaim, useAppAuthStore } from '@/features/accounts';

let done = false;

/** The kinds of the workbench, then the panels the program already has. */
export function registerWorkbenchKinds(): void {
  if (done) return;
  done = true;
  registerBuiltinTabKinds();
  registerTabPanel('console', { Panel: ConsoleTabPanel });
  registerDocumentKinds();
  initHistory();
  registerRequestKinds();
  registerTabPanel('environment', { Panel: EnvironmentPanel });
  installCollectionHooks();
  addAccountSwitchParticipant(collectionsAccountParticipant);
  rememberActiveEnvironment();
  setRequestSources({ variablesFor: (tab) => currentVariables(tab.collectionId) as Record<string, string> });
  setStartupStep('hydrateWorkspaces', () => hydrateOnStart(useAppAuthStore.getState().activeAccountId, checkLocalDataClaim));
  setStartupStep('autosaveAndMirror', () => {
    startTabAutosave();
    startCollectionAutosave();
    void startTabsSettingsMirror();
  });
  registerVaultKinds();
  registerSync(setStartupStep);
  registerCrashReports(setStartupStep);
  registerWorkspaceScreens();
  installImportExport();
  installSnapshots();
  installOAuth();
}
