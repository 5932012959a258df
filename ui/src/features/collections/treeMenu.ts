import { useSyncExternalStore, type ReactNode } from 'react';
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

const markSources = new Map<string, TreeRowMarkSource>();
const markListeners = new Set<() => void>();
const unsubscribes = new Map<string, () => void>();
const markChanged = () => markListeners.forEach((l) => l());

/** A source of marks drawn after rows' names; a node it has nothing to say about is left out of its record. */
export function registerTreeRowMark(id: string, source: TreeRowMarkSource): void {
  unsubscribes.get(id)?.();
  markSources.set(id, source);
  unsubscribes.set(id, source.subscribe(markChanged));
  markChanged();
}

const NO_MARKS: TreeRowMarks = {};
let lastMarks: { parts: Readonly<Record<string, ReactNode>>[]; merged: TreeRowMarks } = { parts: [], merged: NO_MARKS };

function currentMarks(): TreeRowMarks {
  const parts = [...markSources.values()].map((s) => s.marks());
  if (parts.length === lastMarks.parts.length && parts.every((p, i) => p === lastMarks.parts[i])) return lastMarks.merged;
  // A node whose marks are as they were keeps its list, so its row does not draw again.
  const merged: Record<string, ReactNode[]> = {};
  for (const p of parts) for (const [node, mark] of Object.entries(p)) if (mark != null) (merged[node] ??= []).push(mark);
  for (const [node, list] of Object.entries(merged)) {
    const before = lastMarks.merged[node];
    if (before && before.length === list.length && before.every((m, i) => m === list[i])) merged[node] = before as ReactNode[];
  }
  lastMarks = { parts, merged };
  return merged;
}

function subscribeMarks(onChange: () => void) {
  markListeners.add(onChange);
  return () => markListeners.delete(onChange);
}

/** The marks of every node, by node id. */
export const useTreeRowMarks = (): TreeRowMarks => useSyncExternalStore(subscribeMarks, currentMarks);
