import { activeAccount } from '@/features/accounts';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { testRunApi } from './api';
import { totalsOf } from './model/snapshot';
import { END_STATES, type RunEntry } from './useLoadTestRunsStore';
import { useTestRunHistoryStore } from './useTestRunHistoryStore';

// Saving each ended run of a tab once, and moving an unsaved tab's runs to its item.

export interface StartNote {
  startedAt: number;
  scenario?: string;
  config: Record<string, unknown>;
  /** Where the run was started; the active workspace and environment at saving when not given. */
  workspaceId?: string;
  environmentId?: string | null;
}

const notes = new Map<string, StartNote>();
const saved = new Set<string>();
const rekeyed = new Set<string>();

export const noteRunStart = (runId: string, note: StartNote) => notes.set(runId, note);

/** The id the history files a tab's runs under: its item, else the tab itself. */
export const historyTargetOf = (tab: { id: string; collectionId?: string }) => tab.collectionId ?? tab.id;

export async function saveEndedRun(runId: string, run: RunEntry, targetNodeId: string): Promise<void> {
  const note = notes.get(runId);
  const workspaceId = note?.workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId;
  if (!workspaceId || !END_STATES.includes(run.status) || saved.has(runId)) return;
  saved.add(runId);
  const now = Date.now();
  const accountId = activeAccount()?.id ?? null;
  const results: Record<string, unknown> = {};
  if (run.snapshot) {
    const rest = { ...run.snapshot };
    delete rest.series;
    results.snapshot = rest;
  }
  if (run.verdict !== undefined) results.verdict = run.verdict;
  try {
    await testRunApi.save({
      workspaceId,
      accountId,
      kind: 'load',
      targetNodeId,
      environmentId: note && note.environmentId !== undefined ? note.environmentId : (useEnvironmentStore.getState().activeEnvironmentId ?? null),
      startedAt: note?.startedAt ?? now,
      finishedAt: now,
      status: run.status,
      totals: JSON.stringify(totalsOf(run.snapshot, run.verdict, note?.scenario)),
      results: JSON.stringify(results),
      config: JSON.stringify(note?.config ?? {}),
      reportPath: run.reportPath ?? null,
    });
    notes.delete(runId);
    await useTestRunHistoryStore.getState().refresh(workspaceId, accountId, targetNodeId);
  } catch (err) {
    console.error('Failed to save load test history:', err);
  }
}

export async function rekeyTabHistory(tabId: string, itemId: string): Promise<void> {
  const workspaceId = useWorkspaceStore.getState().activeWorkspaceId;
  if (!workspaceId || tabId === itemId) return;
  const accountId = activeAccount()?.id ?? null;
  const key = `${workspaceId}|${accountId}|${tabId}|${itemId}`;
  if (rekeyed.has(key)) return;
  rekeyed.add(key);
  try {
    const moved = await testRunApi.rekey(workspaceId, accountId, tabId, itemId);
    if (moved > 0) await useTestRunHistoryStore.getState().refresh(workspaceId, accountId, itemId);
  } catch (err) {
    rekeyed.delete(key);
    console.error('Failed to re-key load test history:', err);
  }
}
