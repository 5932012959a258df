import { setHistoryStoreBackend, useHistoryStore } from '@/stores/useHistoryStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { historyService } from './historyService';
import { loadWorkspaceHistory } from './historyRecorder';

let started = false;

/**
 * Joins the in-memory history to the native store and reloads it whenever the
 * active workspace changes; with no workspace the list is empty.
 */
export function initHistory(): void {
  if (started) return;
  started = true;
  setHistoryStoreBackend({ deleteHistory: historyService.deleteHistory, clearHistory: historyService.clearHistory });
  const load = (workspaceId: string | null) => {
    if (!workspaceId) {
      useHistoryStore.getState().clearHistory();
      return;
    }
    loadWorkspaceHistory(workspaceId).catch((err: unknown) =>
      console.warn('Workspace-scoped store load step failed:', err),
    );
  };
  let current = useWorkspaceStore.getState().activeWorkspaceId;
  load(current);
  useWorkspaceStore.subscribe((s) => {
    if (s.activeWorkspaceId === current) return;
    current = s.activeWorkspaceId;
    load(current);
  });
}
