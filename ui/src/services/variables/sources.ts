import { create, type StoreApi, type UseBoundStore } from 'zustand';

// Where the variable scopes find what lives in feature areas above them: the
// collection tree (a collection root's variables) and the writers that save a
// value into an environment or a collection. The areas that own them hand them
// over when their modules load, so the scopes, the input and the peek sit
// below both areas and neither area imports the other to reach them.

export interface CollectionVariableRow {
  key?: string;
  value?: string;
  enabled?: boolean;
  secret?: boolean;
  description?: string;
}

export interface CollectionTreeNode {
  id: string;
  name: string;
  variables?: CollectionVariableRow[];
}

/** What the scopes read from the collection tree. */
export interface CollectionTreeView {
  nodes: CollectionTreeNode[];
  getRootId: (nodeId: string) => string | null | undefined;
  getNode: (nodeId: string) => CollectionTreeNode | undefined;
}

export type VariableWriter = (ownerId: string, name: string, value: string, options?: { enable?: boolean }) => Promise<void>;

// Until the collections area hands its tree over, there are no collection variables.
const emptyTree = create<CollectionTreeView>()(() => ({ nodes: [], getRootId: () => null, getNode: () => undefined }));
let tree: UseBoundStore<StoreApi<CollectionTreeView>> = emptyTree;
let collectionWriter: VariableWriter | null = null;
let environmentWriter: VariableWriter | null = null;

export function provideCollectionTree(store: UseBoundStore<StoreApi<CollectionTreeView>>): void {
  tree = store;
}

/** The collection tree as a store: `collectionTree()(selector)` in a component, `.getState()` elsewhere. */
export function collectionTree(): UseBoundStore<StoreApi<CollectionTreeView>> {
  return tree;
}

export function provideCollectionVariableWriter(write: VariableWriter): void {
  collectionWriter = write;
}

export function provideEnvironmentVariableWriter(write: VariableWriter): void {
  environmentWriter = write;
}

/** Sets one variable of a collection root and saves it; fails when no collection area is loaded. */
export function writeCollectionVariable(rootId: string, name: string, value: string, options?: { enable?: boolean }): Promise<void> {
  if (!collectionWriter) return Promise.reject(new Error('Collections are not loaded'));
  return collectionWriter(rootId, name, value, options);
}

/** Sets one variable of an environment and saves it; fails when no environment area is loaded. */
export function writeEnvironmentVariable(environmentId: string, name: string, value: string, options?: { enable?: boolean }): Promise<void> {
  if (!environmentWriter) return Promise.reject(new Error('Environments are not loaded'));
  return environmentWriter(environmentId, name, value, options);
}
