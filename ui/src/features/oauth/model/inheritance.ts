import type { AuthSettings } from './types';

// Auth inherited down the item tree: the nearest ancestor with explicit
// settings supplies them. The node's own settings never count here.

export interface AuthNode {
  id: string;
  parentId?: string | null;
  auth?: Partial<AuthSettings> | null;
}

export interface InheritedAuth {
  auth: AuthSettings;
  source: AuthNode | null;
}

export const MAX_INHERITANCE_STEPS = 1000;
const none = (): InheritedAuth => ({ auth: { authType: 'none' }, source: null });

export function resolveInheritedAuth(nodeId: string | null | undefined, getNode: (id: string) => AuthNode | null | undefined): InheritedAuth {
  const start = nodeId ? getNode(nodeId) : null;
  let id = start?.parentId ?? null;
  for (let steps = 0; id && steps < MAX_INHERITANCE_STEPS; steps++) {
    const node = getNode(id);
    if (!node) return none();
    if (node.auth && node.auth.authType !== 'inherit' && node.auth.authType !== undefined) {
      return { auth: node.auth as AuthSettings, source: node };
    }
    id = node.parentId ?? null;
  }
  return none();
}
