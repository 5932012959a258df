import type { ReactNode } from 'react';
import { nodeRecords } from './nodeRecords';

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

const childRows = nodeRecords<readonly TreeChildRow[], TreeChildRow>((list) => list);

export function registerTreeChildRows(source: TreeChildRowSource): void {
  childRows.register(source.id, { subscribe: (onChange) => source.subscribe(onChange), read: () => source.rows() });
}

export const useTreeChildRows = (): TreeChildRows => childRows.use();
