import { useMemo } from 'react';
import { useCollectionStore } from '@/features/collections';
import { resolveInheritedAuth, type InheritedAuth } from './model/inheritance';

// The inherited auth of a tree node, recomputed when the tree changes.

export function inheritedAuthOf(nodeId: string | null | undefined): InheritedAuth {
  const getNode = useCollectionStore.getState().getNode;
  return resolveInheritedAuth(nodeId, (id) => getNode(id));
}

export function useInheritedAuth(nodeId: string | null | undefined): InheritedAuth {
  const nodes = useCollectionStore((s) => s.nodes);
  return useMemo(() => {
    const byId = new Map(nodes.map((n) => [n.id, n]));
    return resolveInheritedAuth(nodeId, (id) => byId.get(id));
  }, [nodes, nodeId]);
}
