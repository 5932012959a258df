import { invoke } from '@/platform/invoke';

// The native history commands, one function each.

export interface HistoryHeader {
  id: string;
  history_id: string;
  key: string;
  value: string;
}

/** One stored history row with its headers, as `load_history` answers it. */
export interface HistoryRow {
  id: string;
  workspace_id: string | null;
  protocol: string;
  method: string;
  url: string;
  body: string | null;
  status: number | null;
  response_body: string | null;
  elapsed_ms: number | null;
  response_size: number | null;
  error: string | null;
  created_at: number;
  request_headers: HistoryHeader[];
  response_headers: HistoryHeader[];
}

export interface AddHistoryArgs {
  id?: string | null;
  workspaceId: string;
  protocol?: string | null;
  method: string;
  url: string;
  body?: string | null;
  status?: number | null;
  responseBody?: string | null;
  elapsedMs?: number | null;
  responseSize?: number | null;
  error?: string | null;
  requestHeaders?: { key: string; value: string }[] | null;
  responseHeaders?: { key: string; value: string }[] | null;
}

export const historyApi = {
  loadHistory: (workspaceId: string, limit: number | null) =>
    invoke('load_history', { workspaceId, limit }),
  addHistory: (args: AddHistoryArgs) => invoke('add_history', { args }),
  deleteHistory: (id: string) => invoke('delete_history', { id }).then(() => undefined),
  clearHistory: (workspaceId: string) => invoke('clear_history', { workspaceId }).then(() => undefined),
};

/** A snapshot record; lists leave `data` out. */
export interface RequestSnapshot {
  id: string;
  requestId: string;
  workspaceId: string | null;
  name: string;
  method: string;
  url: string;
  status: number;
  data?: string;
  createdAt: number;
}

export interface SaveSnapshotArgs {
  requestId: string;
  workspaceId: string | null;
  name: string;
  method: string;
  url: string;
  status: number;
  data: string;
}

export const snapshotApi = {
  save: (args: SaveSnapshotArgs) => invoke('save_snapshot', { args }),
  listForRequest: (requestId: string) => invoke('list_snapshots', { requestId }),
  listForWorkspace: (workspaceId: string) => invoke('list_workspace_snapshots', { workspaceId }),
  get: (id: string) => invoke('get_snapshot', { id }),
  remove: (id: string) => invoke('delete_snapshot', { id }).then(() => undefined),
};
