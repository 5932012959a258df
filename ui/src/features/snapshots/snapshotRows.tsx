import { openSnapshot, SnapshotTreeItem, useSnapshotStore, type RequestSnapshot } from '@/features/history';
import type { TreeChildRows } from '@/features/collections';

// The snapshots of each request as rows of the collection tree, newest first.

let cache: { by: Record<string, RequestSnapshot[]> | null; rows: TreeChildRows } = { by: null, rows: {} };
export function snapshotRows(): TreeChildRows {
  const by = useSnapshotStore.getState().byRequestId;
  if (by === cache.by) return cache.rows;
  const rows: TreeChildRows = Object.fromEntries(
    Object.entries(by).map(([requestId, list]) => [
      requestId,
      list.map((meta) => ({
        key: meta.id,
        render: (depth: number) => <SnapshotTreeItem meta={meta} depth={depth} onOpen={(m) => void openSnapshot(m)} />,
      })),
    ]),
  );
  cache = { by, rows };
  return rows;
}
