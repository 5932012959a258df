// Collections: the item data of every kind, the item service, the tree of the
// active workspace with its autosave.
import { lazyView } from '@/components/lazyView';
export * from './model/itemData';
export * from './model/tree';
export { itemService, loadCollections, getRequest, loadCollectionTree } from './itemService';
export { useCollectionStore, writeCollectionsCloseRecord, COLLECTIONS_KEY, type CollectionStore } from './useCollectionStore';
export {
  startCollectionAutosave,
  flushCollectionAutosaves,
  saveNode,
  useNodeSaveStatusStore,
  AUTOSAVE_DELAY_MS,
} from './collectionAutosave';
export {
  openRequestNode,
  saveTab,
  saveTabToItem,
  saveTabIntoFolder,
  reloadTabFromItem,
  startTabAutosave,
  flushTabAutosaves,
  installCollectionHooks,
} from './requestTabs';
export { setSaveSyncHooks, type SaveSyncHooks, type ItemConflict, type ConflictField } from './saveSync';
export { useServerConflictStore, type ConflictAnswer } from './useServerConflictStore';
export { createCollection, createFolder, deleteNodeTree, duplicateNode, copyNode, setCollectionVariable } from './treeActions';
export { collectionsAccountParticipant, hydrateOnStart, loadWorkspaceStores, reloadCollectionTree, setWorkspaceLoad, isHydrationComplete, whenHydrated } from './hydration';
export { loadAccountWorkspaces, rememberActiveWorkspace, saveWorkspace } from './workspaceService';
export { CollectionSidebar } from './components/CollectionSidebar';
export { RequestBreadcrumb } from './components/RequestBreadcrumb';
export { registerTreeMenuEntry, registerTreeRowMark, type TreeMenuEntry, type TreeRowMarkSource } from './treeMenu';
export { registerTreeChildRows, type TreeChildRow, type TreeChildRows, type TreeChildRowSource } from './treeRows';
export { registerNodeTab, type NodeTab } from './nodeTabs';
/** The selected collection's view: its code loads when it is first drawn (it is not part of the first frame). */
export const CollectionOverview = lazyView(() => import('./components/CollectionOverview'), 'CollectionOverview');
