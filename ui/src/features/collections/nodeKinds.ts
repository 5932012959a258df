import type { CollectionNode } from './model/itemData';
import { itemService } from './itemService';
import { useCollectionStore } from './useCollectionStore';

// A request node that came without its kind (kept from an older stored tree,
// or added by an area that did not know it) is drawn as plain HTTP. While its
// row is shown, its item is asked once for the real kind, and the node takes
// it so the row shows that kind's badge and opens that kind's editor.

const asked = new Set<string>();

const unsure = (n: CollectionNode) => n.type === 'request' && (!n.tabKind || n.tabKind === 'http') && !asked.has(n.id);

/** Looks up the kinds of the shown request nodes not asked before; failures leave the node as it is. */
export async function lookUpNodeKinds(shown: readonly CollectionNode[]): Promise<void> {
  const pending = shown.filter(unsure);
  for (const n of pending) asked.add(n.id);
  await Promise.all(
    pending.map(async (n) => {
      try {
        const kind = (await itemService.getItem(n.id))?.kind?.trim().toLowerCase();
        const node = useCollectionStore.getState().getNode(n.id);
        if (kind && node && node.tabKind !== kind) useCollectionStore.getState().updateNode(n.id, { tabKind: kind });
      } catch {
        // the row keeps the kind it has
      }
    }),
  );
}

/**
 * Nodes just built from their items carry the items' kinds already: asking
 * again would give the same answer, and scrolling through a large tree would
 * ask once for every row that comes into view.
 */
export function knowNodeKinds(nodes: readonly CollectionNode[]): void {
  for (const n of nodes) if (n.type === 'request') asked.add(n.id);
}

/** Forgets what was asked (a test starts over with it). */
export function forgetNodeKindLookups(): void {
  asked.clear();
}
