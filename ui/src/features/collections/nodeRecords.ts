import { useSyncExternalStore } from 'react';

// What other areas add to the tree's nodes (rows under them, marks after
// their names): one source per area, each keeping a record by node id, read
// by the tree as one record of lists through one subscription.

export interface NodeRecordSource<P> {
  subscribe(onChange: () => void): () => void;
  /** The record by node id; the same object while nothing changed. */
  read(): Readonly<Record<string, P>>;
}

export interface NodeRecords<P, V> {
  /** Adds a source, or replaces the one of that id (which keeps its place). */
  register(id: string, source: NodeRecordSource<P>): void;
  /** Every node's list; the same object while no source changed. */
  use(): Readonly<Record<string, readonly V[]>>;
}

/** `toList` gives what one source's entry adds to its node's list (nothing leaves the node out). */
export function nodeRecords<P, V>(toList: (entry: P) => readonly V[]): NodeRecords<P, V> {
  const sources = new Map<string, NodeRecordSource<P>>();
  const unsubscribes = new Map<string, () => void>();
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  let last: { parts: Readonly<Record<string, P>>[]; merged: Readonly<Record<string, readonly V[]>> } = { parts: [], merged: {} };

  function current() {
    const parts = [...sources.values()].map((s) => s.read());
    if (parts.length === last.parts.length && parts.every((p, i) => p === last.parts[i])) return last.merged;
    const merged: Record<string, readonly V[]> = {};
    for (const p of parts)
      for (const [node, entry] of Object.entries(p)) {
        const list = toList(entry);
        if (list.length) merged[node] = [...(merged[node] ?? []), ...list];
      }
    // A node whose list is as it was keeps it, so its row does not draw again.
    for (const [node, list] of Object.entries(merged)) {
      const before = last.merged[node];
      if (before && before.length === list.length && before.every((v, i) => v === list[i])) merged[node] = before;
    }
    last = { parts, merged };
    return merged;
  }

  function subscribe(onChange: () => void) {
    listeners.add(onChange);
    return () => listeners.delete(onChange);
  }

  return {
    register(id, source) {
      unsubscribes.get(id)?.();
      sources.set(id, source);
      unsubscribes.set(id, source.subscribe(changed));
      changed();
    },
    use: () => useSyncExternalStore(subscribe, current),
  };
}
