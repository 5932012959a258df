import type { ComponentType } from 'react';
import type { CollectionNode } from './model/itemData';

// Entries that other areas add to the context menu of the collection tree
// (import and export, for one), shown after "Rename" and before the
// tree's own "Duplicate", "Copy" and "Delete"; and the marks they add to
// a row after its name (a server conflict, for one).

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

export type TreeRowMark = ComponentType<{ node: CollectionNode }>;
const marks = new Map<string, TreeRowMark>();

/** A mark drawn after a row's name; it draws nothing when it has nothing to say about the node. */
export function registerTreeRowMark(id: string, mark: TreeRowMark): void {
  marks.set(id, mark);
}

export const treeRowMarks = () => [...marks.entries()];
