import { useSyncExternalStore, type ReactNode } from 'react';

// Rows that other areas hang under the nodes of the collection tree (the
// snapshots of a request, for one). A node with such rows gets an expander;
// expanded, its rows follow it one level deeper.

export interface TreeChildRow {
  key: string;
  /** Draws the row at its depth, inside a row of the tree's height. */
  render(depth: number): ReactNode;
}

export type TreeChildRows = Readonly<Record<string, readonly TreeChildRow[]>>;

export interface TreeChildRowSource {
  id: string;
  subscribe(onChange: () => void): () => void;
  /** The rows by node id; the same object while nothing changed. */
  rows(): TreeChildRows;
}

const sources: TreeChildRowSource[] = [];
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());

export function registerTreeChildRows(source: TreeChildRowSource): void {
  const i = sources.findIndex((s) => s.id === source.id);
  if (i >= 0) sources[i] = source;
  else sources.push(source);
  source.subscribe(notify);
  notify();
}

const EMPTY: TreeChildRows = {};
let last: { parts: TreeChildRows[]; merged: TreeChildRows } = { parts: [], merged: EMPTY };

function current(): TreeChildRows {
  const parts = sources.map((s) => s.rows());
  if (parts.length === last.parts.length && parts.every((p, i) => p === last.parts[i])) return last.merged;
  const merged: Record<string, TreeChildRow[]> = {};
  for (const p of parts) for (const [id, list] of Object.entries(p)) if (list.length) (merged[id] ??= []).push(...list);
  last = { parts, merged };
  return merged;
}

function subscribe(onChange: () => void) {
  listeners.add(onChange);
  return () => listeners.delete(onChange);
}

export const useTreeChildRows = (): TreeChildRows => useSyncExternalStore(subscribe, current);
