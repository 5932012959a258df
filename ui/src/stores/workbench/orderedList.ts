// The list behind each registry of the workbench: entries kept in their
// declared order, lowest first (equal orders in the order registered); an
// entry registered again under its id replaces the earlier one in place.

export interface OrderedList<T extends { id: string }> {
  add(item: T): void;
  list(): T[];
}

export function orderedList<T extends { id: string }>(orderOf: (item: T) => number): OrderedList<T> {
  const items = new Map<string, { item: T; seq: number }>();
  let seq = 0;
  return {
    add(item) {
      const had = items.get(item.id);
      items.set(item.id, { item, seq: had?.seq ?? seq++ });
    },
    list() {
      return [...items.values()].sort((a, b) => orderOf(a.item) - orderOf(b.item) || a.seq - b.seq).map((e) => e.item);
    },
  };
}
