// Collections: the item data of every kind, the item service, the tree of the
// active workspace with its autosave.
export * from './model/itemData';
export * from './model/tree';
export { itemService, loadCollections, getRequest, loadCollectionTree } from './itemService';
export { useCollectionStore, collectionsCloseRecord, COLLECTIONS_KEY, type CollectionStore } from './useCollectionStore';
export {
  startCollectionAutosave,
  flushCollectionAutosaves,
  saveNode,
  useNodeSaveStatusStore,
  AUTOSAVE_DELAY_MS,
} from './collectionAutosave';
export { openRequestNode, saveTabToItem, saveTabIntoFolder, startTabAutosave, flushTabAutosaves, installCollectionHooks } from './requestTabs';
export { createCollection, createFolder, deleteNodeTree, duplicateNode, copyNode, setCollectionVariable } from './treeActions';
export { collectionsAccountParticipant, hydrateOnStart, loadWorkspaceStores, reloadCollectionTree, setWorkspaceLoad, isHydrationComplete } from './hydration';
export { loadAccountWorkspaces, rememberActiveWorkspace, saveWorkspace } from './workspaceService';
export { CollectionSidebar } from './components/CollectionSidebar';
export { registerTreeMenuEntry, type TreeMenuEntry } from './treeMenu';
export { registerTreeChildRows, type TreeChildRow, type TreeChildRows, type TreeChildRowSource } from './treeRows';
export { CollectionOverview } from './components/CollectionOverview';
