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
