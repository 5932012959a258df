import { create } from 'zustand';
import { syncApi } from './api';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { readSyncLink } from '@/services/teamServer';

// What the sync views show: the engine's status with its last error, the
// draft count of the Publish button, the conflicts of the active workspace,
// and which entities have local changes that are not pushed yet.

export type SyncStatus = 'idle' | 'paused' | 'pushing' | 'pulling' | 'publishing' | 'synced' | 'conflict' | 'error';

export interface SyncConflict {
  entityType: string;
  entityId: string;
  action: string;
  reason: string;
  myPayload: unknown;
  myBaseVersion: number;
  serverPayload: unknown;
  serverVersion: number;
  serverUpdatedBy: string | null;
  serverUpdatedAt: string | null;
  serverActorName: string | null;
  name: string | null;
  hasDraft: boolean;
}

interface SyncStatusStore {
  status: SyncStatus;
  lastError: string | null;
  draftCount: number;
  conflicts: SyncConflict[];
  setStatus(status: SyncStatus, opts?: { error?: string }): void;
  setDraftCount(n: number): void;
  setConflicts(list: SyncConflict[]): void;
  reset(): void;
}

export const useSyncStatusStore = create<SyncStatusStore>()((set, get) => ({
  status: 'idle',
  lastError: null,
  draftCount: 0,
  conflicts: [],
  setStatus: (status, opts) =>
    set({ status, lastError: opts?.error !== undefined ? opts.error : status === 'error' ? get().lastError : null }),
  setDraftCount: (draftCount) => set({ draftCount }),
  setConflicts: (conflicts) => set({ conflicts }),
  reset: () => set({ status: 'idle', lastError: null, draftCount: 0, conflicts: [] }),
}));

export const entityKey = (entityType: string, entityId: string) => `${entityType}:${entityId}`;

interface UnpushedStore {
  workspaceId: string | null;
  linked: boolean;
  unpushed: Set<string>;
  refresh(workspaceId: string | null): Promise<void>;
  markPending(entityType: string, entityId: string): void;
  reset(): void;
}

export const useUnpushedStore = create<UnpushedStore>()((set, get) => ({
  workspaceId: null,
  linked: false,
  unpushed: new Set(),
  refresh: async (workspaceId) => {
    if (!workspaceId) {
      set({ workspaceId: null, linked: false, unpushed: new Set() });
      return;
    }
    const link = await readSyncLink(workspaceId);
    let keys = new Set<string>();
    if (link) {
      const list = (await (syncApi.unpushedKeys(workspaceId) as Promise<{ entityType: string; entityId: string }[]>)) ?? [];
      keys = new Set(list.map((k) => entityKey(k.entityType, k.entityId)));
    }
    // An answer that arrives after a workspace switch belongs to the old workspace.
    if (useWorkspaceStore.getState().activeWorkspaceId !== workspaceId) return;
    set({ workspaceId, linked: Boolean(link), unpushed: keys });
  },
  markPending: (entityType, entityId) => {
    const s = get();
    if (!s.linked) return;
    const key = entityKey(entityType, entityId);
    if (s.unpushed.has(key)) return;
    set({ unpushed: new Set([...s.unpushed, key]) });
  },
  reset: () => set({ workspaceId: null, linked: false, unpushed: new Set() }),
}));
