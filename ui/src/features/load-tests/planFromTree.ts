import { itemService, requestRowFromItem, useCollectionStore, type CollectionNode } from '@/features/collections';
import { resolveInheritedAuth } from '@/features/oauth';
import * as dialog from '@/platform/dialog';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { showNotification } from '@/stores/useNotificationStore';
import { buildPlanFromNode, type SavedRequest, type TreeNode } from './model/planBuilder';

// The collection tree's "Load test…" action: a load-test tab with a plan of
// the collection, folder or request.

const blocking = async (text: string) => {
  try {
    await dialog.message(text, { title: 'Load test', kind: 'warning' });
  } catch {
    showNotification(text, 'warning');
  }
};

/** A plan of a collection, folder or request of the tree, with what could not be carried over. */
export function planFromNode(node: CollectionNode) {
  const tree = useCollectionStore.getState();
  return buildPlanFromNode(node as TreeNode, {
    children: (id) => tree.getChildren(id) as TreeNode[],
    request: async (id) => {
      const item = await itemService.getItem(id).catch(() => null);
      if (!item) return null;
      const row = requestRowFromItem(item) as SavedRequest;
      if (item.kind !== 'graphql') return row;
      const g = item.data && typeof item.data === 'object' ? (item.data as { graphql?: SavedRequest['graphql'] }).graphql : null;
      return { ...row, graphql: g ?? {} };
    },
    inheritedAuth: (id) => resolveInheritedAuth(id, (x) => tree.getNode(x)).auth,
  });
}

export async function loadTestFromTree(node: CollectionNode): Promise<void> {
  try {
    const { plan, warnings } = await planFromNode(node);
    useRequestTabsStore.getState().openTab({ kind: 'loadtest', name: `Load test: ${node.name}`, meta: { plan, activeSubView: 'plan' } });
    useUiStore.getState().setActiveView('request');
    if (warnings.length)
      await blocking(`Load test plan imported with ${warnings.length} warning(s):\n\n${warnings.map((w) => `• ${w.message}`).join('\n')}`);
  } catch (err) {
    await blocking(`Failed to build a load test plan.\n\n${err instanceof Error ? err.message : String(err)}`);
  }
}
