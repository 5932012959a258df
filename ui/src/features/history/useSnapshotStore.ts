import { create } from 'zustand';
import type { RequestSnapshot } from './api';
import { snapshotService } from './snapshotService';
import { newestFirst } from './model/snapshots';

// The snapshots of the active workspace by request item, newest first; a
// request without snapshots has no entry.

interface SnapshotStore {
  byRequestId: Record<string, RequestSnapshot[]>;
  loadForWorkspace(workspaceId: string): Promise<void>;
  add(record: RequestSnapshot): void;
  remove(id: string): void;
  getForRequest(requestId: string): RequestSnapshot[];
  reset(): void;
}

const withoutData = (r: RequestSnapshot): RequestSnapshot => {
  const { data: _data, ...rest } = r;
  return rest;
};

export const useSnapshotStore = create<SnapshotStore>()((set, get) => ({
  byRequestId: {},
  loadForWorkspace: async (workspaceId) => {
    const list = await snapshotService.listForWorkspace(workspaceId);
    const grouped: Record<string, RequestSnapshot[]> = {};
    for (const r of list) (grouped[r.requestId] ??= []).push(withoutData(r));
    for (const k of Object.keys(grouped)) grouped[k] = newestFirst(grouped[k] ?? []);
    set({ byRequestId: grouped });
  },
  add: (record) =>
    set((s) => ({
      byRequestId: { ...s.byRequestId, [record.requestId]: newestFirst([withoutData(record), ...(s.byRequestId[record.requestId] ?? [])]) },
    })),
  remove: (id) =>
    set((s) => {
      const next: Record<string, RequestSnapshot[]> = {};
      for (const [k, list] of Object.entries(s.byRequestId)) {
        const kept = list.filter((r) => r.id !== id);
        if (kept.length > 0) next[k] = kept;
      }
      return { byRequestId: next };
    }),
  getForRequest: (requestId) => get().byRequestId[requestId] ?? [],
  reset: () => set({ byRequestId: {} }),
}));
