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
    invoke<HistoryRow[]>('load_history', { workspaceId, limit }),
  addHistory: (args: AddHistoryArgs) => invoke<string>('add_history', { args }),
  deleteHistory: (id: string) => invoke<null>('delete_history', { id }).then(() => undefined),
  clearHistory: (workspaceId: string) => invoke<null>('clear_history', { workspaceId }).then(() => undefined),
};
