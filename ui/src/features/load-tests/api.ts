import { invoke } from '@/platform/invoke';
import type { LoadTestConfig } from '@/platform/commands.gen';
import { apiCall, getConfig } from '@/services/teamServer';

// The native load-test and test-run commands, and the team server's verified
// targets: the only calls of this area.

/** The run configuration the meter is started with. */
export type { LoadTestConfig };

/** Where a run's HTML report goes: the system's temporary folder, one file per start. */
export const reportPath = (mode: 'simple' | 'plan', now = Date.now()): string => `/tmp/brevane-load-test${mode === 'plan' ? '-plan' : ''}-${now}.html`;

export interface LoadTestStatus {
  status: string;
  message: string | null;
}

export const loadTestApi = {
  start: (config: LoadTestConfig, accessToken: string | null, serverUrl: string | null) =>
    invoke('start_load_test', { config, accessToken, serverUrl }),
  stop: (runId: string) => invoke('stop_load_test', { runId }),
  status: (runId: string) => invoke('get_load_test_status', { runId }),
  openReport: (path: string) => invoke('load_test_open_report', { path }),
  readText: (path: string) => invoke('read_text_file', { path }),
  writeText: (path: string, contents: string) => invoke('write_text_file', { path, contents }),
};

export interface SaveTestRunArgs {
  workspaceId: string;
  accountId: string | null;
  kind: string;
  targetNodeId: string | null;
  environmentId: string | null;
  startedAt: number;
  finishedAt: number;
  status: string;
  totals: string;
  results: string;
  config: string;
  reportPath: string | null;
}

export const testRunApi = {
  save: (args: SaveTestRunArgs) => invoke('save_test_run', { args }),
  list: (workspaceId: string, accountId: string | null, targetNodeId: string | null) =>
    invoke('list_test_runs', { workspaceId, accountId, targetNodeId, limit: null }),
  get: (id: string, accountId: string | null) => invoke('get_test_run', { id, accountId }),
  remove: (id: string, accountId: string | null) => invoke('delete_test_run', { id, accountId }),
  rekey: (workspaceId: string, accountId: string | null, fromTargetNodeId: string, toTargetNodeId: string) =>
    invoke('rekey_test_runs', { workspaceId, accountId, fromTargetNodeId, toTargetNodeId }),
};

/** The signed-in account's team server: its address and token (refreshed when close to expiry). */
export async function teamServerConnection(): Promise<{ baseUrl: string; token: string | null }> {
  const c = await getConfig();
  return { baseUrl: c.baseUrl, token: c.token ?? null };
}

function failure(what: string, status: number, data: unknown): Error {
  const msg = data && typeof data === 'object' && typeof (data as { message?: unknown }).message === 'string' ? (data as { message: string }).message : '';
  return new Error(`${what} (${status})${msg ? `: ${msg}` : ''}`);
}

async function call<T>(method: string, path: string, what: string, body?: unknown): Promise<T> {
  const r = await apiCall<T>(method, path, body);
  if (r.status < 200 || r.status > 299) throw failure(what, r.status, r.data);
  return r.data;
}

export interface Instructions {
  dnsTxt?: { name: string; value: string };
  httpFile?: { url: string; body: string };
}
export interface CheckResult {
  id?: string;
  host: string;
  kind: string;
  exempt: boolean;
  verified: boolean;
  instructions?: Instructions;
}
export interface VerifyResult {
  verified: boolean;
  error?: string;
}
export interface VerifiedTargetRecord {
  id: string;
  host: string;
  kind: string;
  verifiedAt?: string | number | null;
  lastError?: string | null;
}

export const verifiedTargetsApi = {
  check: (target: string) => call<CheckResult>('POST', '/api/verified-targets/check', 'verify check failed', { target }),
  verify: (id: string) => call<VerifyResult>('POST', `/api/verified-targets/${encodeURIComponent(id)}/verify`, 'verify failed'),
  list: async () => (await call<VerifiedTargetRecord[] | { targets?: VerifiedTargetRecord[] } | undefined>('GET', '/api/verified-targets', 'list failed')) ?? [],
  remove: (id: string) => call<unknown>('DELETE', `/api/verified-targets/${encodeURIComponent(id)}`, 'delete failed'),
};
