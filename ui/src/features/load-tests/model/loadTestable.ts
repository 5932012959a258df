// Which tree nodes the "Load test…" action is offered on; kept apart from the
// plan builder so the start-up registration does not load it.

export interface TreeNode {
  id: string;
  name: string;
  type: 'folder' | 'request';
  tabKind?: string;
}

/** Kinds whose requests become "http" steps; the others have no step the load engine can send. */
const SENDABLE_KINDS = new Set(['http', 'graphql']);

export const loadTestable = (node: Pick<TreeNode, 'type' | 'tabKind'>): boolean => node.type === 'folder' || !node.tabKind || SENDABLE_KINDS.has(node.tabKind);
