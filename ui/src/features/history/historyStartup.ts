import { setHistoryStoreBackend, useHistoryStore } from '@/stores/useHistoryStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { historyService } from './historyService';
import { loadWorkspaceHistory } from './historyRecorder';
import { useSnapshotStore } from './useSnapshotStore';

let started = false;

/**
 * Joins the in-memory history to the native store and reloads it and the
 * snapshots whenever the active workspace changes; with no workspace both are empty.
 */
export function initHistory(): void {
  if (started) return;
  started = true;
  setHistoryStoreBackend({ deleteHistory: historyService.deleteHistory, clearHistory: historyService.clearHistory });
  const load = (workspaceId: string | null) => {
    if (!workspaceId) {
      useHistoryStore.getState().clearHistory();
      useSnapshotStore.getState().reset();
      return;
    }
    const failed = (err: unknown) => console.warn('Workspace-scoped store load step failed:', err);
    loadWorkspaceHistory(workspaceId).catch(failed);
    useSnapshotStore.getState().loadForWorkspace(workspaceId).catch(failed);
  };
  let current = useWorkspaceStore.getState().activeWorkspaceId;
  load(current);
  useWorkspaceStore.subscribe((s) => {
    if (s.activeWorkspaceId === current) return;
    current = s.activeWorkspaceId;
    load(current);
  });
}
