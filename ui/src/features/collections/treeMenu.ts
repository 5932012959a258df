import type { CollectionNode } from './model/itemData';

// Entries that other areas add to the context menu of the collection tree
// (import and export, for one), shown after the tree's own entries.

export interface TreeMenuEntry {
  id: string;
  label: string;
  /** Whether the entry is offered for this node. */
  shows(node: CollectionNode): boolean;
  run(node: CollectionNode): void;
}

const entries: TreeMenuEntry[] = [];

export function registerTreeMenuEntry(entry: TreeMenuEntry): void {
  const i = entries.findIndex((e) => e.id === entry.id);
  if (i >= 0) entries[i] = entry;
  else entries.push(entry);
}

export const treeMenuEntriesFor = (node: CollectionNode) => entries.filter((e) => e.shows(node));
