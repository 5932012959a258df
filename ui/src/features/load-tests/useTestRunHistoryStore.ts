import { create } from 'zustand';
import type { TestRun, TestRunSummary } from '@/platform/commands.gen';
import { testRunApi } from './api';
import type { Totals } from './model/snapshot';

// The saved runs of each load test, per workspace.

export interface ListedRun extends TestRunSummary {
  totalsValue?: Totals;
}
export interface FullRun {
  meta: ListedRun;
  results?: Record<string, unknown>;
  config?: Record<string, unknown>;
}

const readJson = (text: string | null | undefined): Record<string, unknown> | undefined => {
  if (!text) return undefined;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? v : undefined;
  } catch {
    return undefined;
  }
};

export const historyKey = (workspaceId: string, testId: string | null) => `${workspaceId}::${testId ?? ''}`;
const listed = (r: TestRunSummary): ListedRun => ({ ...r, totalsValue: readJson(r.totals) as Totals | undefined });

interface HistoryStore {
  runsByKey: Record<string, ListedRun[]>;
  loadingByKey: Record<string, boolean>;
  refresh(workspaceId: string, accountId: string | null, testId: string | null): Promise<void>;
  remove(workspaceId: string, accountId: string | null, testId: string | null, runId: string): Promise<void>;
  getFull(id: string, accountId: string | null): Promise<FullRun | null>;
}

export const useTestRunHistoryStore = create<HistoryStore>()((set) => ({
  runsByKey: {},
  loadingByKey: {},
  async refresh(workspaceId, accountId, testId) {
    const key = historyKey(workspaceId, testId);
    set((s) => ({ loadingByKey: { ...s.loadingByKey, [key]: true } }));
    try {
      const runs = await testRunApi.list(workspaceId, accountId, testId);
      set((s) => ({ runsByKey: { ...s.runsByKey, [key]: runs.map(listed) } }));
    } finally {
      set((s) => ({ loadingByKey: { ...s.loadingByKey, [key]: false } }));
    }
  },
  async remove(workspaceId, accountId, testId, runId) {
    await testRunApi.remove(runId, accountId);
    const key = historyKey(workspaceId, testId);
    set((s) => ({ runsByKey: { ...s.runsByKey, [key]: (s.runsByKey[key] ?? []).filter((r) => r.id !== runId) } }));
  },
  async getFull(id, accountId) {
    const r: TestRun | null = await testRunApi.get(id, accountId);
    if (!r) return null;
    return { meta: listed(r), results: readJson(r.results), config: readJson(r.config) };
  },
}));
