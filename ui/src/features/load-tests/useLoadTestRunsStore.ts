import { create } from 'zustand';
import { listen } from '@/platform/events';
import { loadTestApi, teamServerConnection, type LoadTestConfig } from './api';
import type { Snapshot, Verdict } from './model/snapshot';
import type { Instructions } from './api';

// Every load-test run started since the page loaded, fed by "meter://event".

export type RunStatus = 'starting' | 'running' | 'finished' | 'failed' | 'not_verified' | 'stopped';
export const END_STATES: readonly string[] = ['finished', 'failed', 'not_verified', 'stopped'];

export interface RunEntry {
  status: RunStatus;
  target: string;
  scenario?: string;
  logs: string[];
  snapshot?: Snapshot;
  verdict?: Verdict;
  reportPath?: string;
  notVerifiedInstructions?: Instructions;
  errorMessage?: string;
  /** The exit's own message (an exit code text), kept apart from the run's errors. */
  exitMessage?: string;
  /**
   * Set while a stop is on its way: the process is killed before the stop
   * answers, and its exit must not end the run as "failed" meanwhile.
   */
  stopping?: boolean;
  heldExit?: Record<string, unknown>;
}

export const MAX_LOG_LINES = 500;

interface MeterEvent {
  runId: string;
  ev: string;
  payload: Record<string, unknown> | null;
}

interface RunsStore {
  runsById: Record<string, RunEntry>;
  start(config: LoadTestConfig): Promise<string>;
  stop(runId: string): Promise<void>;
  handle(event: MeterEvent): void;
}

export function applyMeterEvent(run: RunEntry, ev: string, payload: Record<string, unknown>): RunEntry | null {
  switch (ev) {
    case 'start':
      return { ...run, status: 'running' };
    case 'tick':
      return { ...run, status: 'running', snapshot: payload.snapshot as Snapshot };
    case 'log':
    case 'stderr': {
      const line = typeof payload.line === 'string' ? payload.line : '';
      const logs = [...run.logs, line];
      return { ...run, logs: logs.length > MAX_LOG_LINES ? logs.slice(logs.length - MAX_LOG_LINES) : logs };
    }
    case 'summary': {
      const report = typeof payload.report === 'string' && payload.report !== '' ? payload.report : undefined;
      return { ...run, snapshot: (payload.snapshot as Snapshot | undefined) ?? run.snapshot, verdict: payload.verdict as Verdict, reportPath: report };
    }
    case 'not_verified':
      return { ...run, status: 'not_verified', notVerifiedInstructions: payload.instructions as Instructions };
    case 'error':
      return { ...run, errorMessage: typeof payload.message === 'string' ? payload.message : 'unknown error' };
    case 'exit': {
      if (run.status === 'stopped') return null;
      if (run.stopping) return { ...run, heldExit: payload };
      const status = (typeof payload.status === 'string' ? payload.status : 'finished') as RunStatus;
      const message = typeof payload.message === 'string' ? payload.message : undefined;
      return { ...run, status, ...(message !== undefined ? { exitMessage: message } : {}) };
    }
    default:
      return null;
  }
}

export const useLoadTestRunsStore = create<RunsStore>()((set, get) => ({
  runsById: {},
  async start(config) {
    const { baseUrl, token } = await teamServerConnection();
    const runId = await loadTestApi.start(config, token, baseUrl ? baseUrl : null);
    set((s) => ({
      runsById: { ...s.runsById, [runId]: { status: 'starting', target: config.url, scenario: config.scenario ?? undefined, logs: [] } },
    }));
    return runId;
  },
  async stop(runId) {
    const put = (fn: (r: RunEntry) => RunEntry | null) => {
      const run = get().runsById[runId];
      const next = run ? fn(run) : null;
      if (next) set((s) => ({ runsById: { ...s.runsById, [runId]: next } }));
    };
    put((r) => ({ ...r, stopping: true }));
    try {
      await loadTestApi.stop(runId);
    } catch (err) {
      // Not stopped after all: an exit that came meanwhile ends the run as it says.
      put((r) => {
        const back = { ...r, stopping: false, heldExit: undefined };
        return r.heldExit ? (applyMeterEvent(back, 'exit', r.heldExit) ?? back) : back;
      });
      throw err;
    }
    put((r) => ({ ...r, status: 'stopped', stopping: false, heldExit: undefined }));
  },
  handle({ runId, ev, payload }) {
    const run = get().runsById[runId];
    if (!run) return;
    const next = applyMeterEvent(run, ev, payload && typeof payload === 'object' ? payload : {});
    if (next) set((s) => ({ runsById: { ...s.runsById, [runId]: next } }));
  },
}));

let subscribed = false;

/** Subscribes the store to the meter's events once, for the life of the page. */
export async function subscribeLoadTestEvents(): Promise<void> {
  if (subscribed) return;
  subscribed = true;
  await listen<MeterEvent>('meter://event', (e) => useLoadTestRunsStore.getState().handle(e.payload));
}
