import { Folder, FolderPlus } from 'lucide-react';
import { registerSidebarPanel } from '@/stores/workbench/sidebarModules';
import { registerCreateMenuEntry } from '@/stores/workbench/createMenu';
import { registerPaletteCommand } from '@/stores/workbench/palette';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { addAccountSwitchParticipant, checkLocalDataClaim, useAppAuthStore } from '@/features/accounts';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { CollectionSidebar } from './components/CollectionSidebar';
import { startCollectionAutosave } from './collectionAutosave';
import { collectionsAccountParticipant, expectStartupLoad, hydrateOnStart, whenTreeReady } from './hydration';
import { installCollectionHooks, startTabAutosave } from './requestTabs';
import { createCollection, createFolder, setCollectionVariable } from './treeActions';
import { provideCollectionVariableWriter } from '@/services/variables/sources';
import { lazyView } from '@/components/lazyView';
import { setWorkspaceReadyGate } from '@/stores/workspaceReady';

const ServerConflictDialog = lazyView(() => import('./components/ServerConflictDialog'), 'ServerConflictDialog');

/** The collection tree in the sidebar, its New entries, the save hooks, hydration and autosave. */
export function register({ setStartupStep, addToStartupStep }: RegistrationContext): void {
  installCollectionHooks();
  // The variable peek saves collection variables through this writer.
  provideCollectionVariableWriter(setCollectionVariable);
  addAccountSwitchParticipant(collectionsAccountParticipant);
  setStartupStep('hydrateWorkspaces', () => hydrateOnStart(useAppAuthStore.getState().activeAccountId, checkLocalDataClaim));
  expectStartupLoad();
  // The tree's loads also load the workspace's other stores: a New button of another area waits for them.
  setWorkspaceReadyGate(whenTreeReady);
  addToStartupStep('autosaveAndMirror', () => {
    startTabAutosave();
    startCollectionAutosave();
  });
  registerSidebarPanel('collection', { Panel: CollectionSidebar });
  registerWorkbenchOverlay({ id: 'server-conflict-dialog', Component: ServerConflictDialog });
  registerCreateMenuEntry({ id: 'collection', section: 'organize', label: 'Collection', Icon: Folder, order: 10, run: () => void createCollection() });
  registerCreateMenuEntry({ id: 'folder', section: 'organize', label: 'Folder', Icon: FolderPlus, order: 20, run: () => void createFolder() });
  registerPaletteCommand({ id: 'new-collection', label: 'New Collection', Icon: FolderPlus, order: 120, run: () => void createCollection() });
}
