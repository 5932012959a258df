import type { ReactNode } from 'react';
import { nodeRecords } from './nodeRecords';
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

/**
 * Marks that an area draws after the names of tree rows: one source per
 * area, read by the tree through one subscription, so a row coming into view
 * mounts no store subscription of its own and draws again only when its own
 * marks change.
 */
export interface TreeRowMarkSource {
  subscribe(onChange: () => void): () => void;
  /** The mark by node id; the same object, and the same marks, while nothing changed. */
  marks(): Readonly<Record<string, ReactNode>>;
}

export type TreeRowMarks = Readonly<Record<string, readonly ReactNode[]>>;

const marks = nodeRecords<ReactNode, ReactNode>((mark) => (mark == null ? [] : [mark]));

/** A source of marks drawn after rows' names; a node it has nothing to say about is left out of its record. */
export function registerTreeRowMark(id: string, source: TreeRowMarkSource): void {
  marks.register(id, { subscribe: (onChange) => source.subscribe(onChange), read: () => source.marks() });
}

/** The marks of every node, by node id. */
export const useTreeRowMarks = (): TreeRowMarks => marks.use();
