import { historyApi, type AddHistoryArgs, type HistoryRow } from './api';

// One call per history command; each rejects with the command's error text.
export const historyService = {
  loadHistory: (workspaceId: string, limit?: number): Promise<HistoryRow[]> =>
    historyApi.loadHistory(workspaceId, limit ?? null),
  addHistory: (args: AddHistoryArgs): Promise<string> => historyApi.addHistory(args),
  deleteHistory: (id: string): Promise<void> => historyApi.deleteHistory(id),
  clearHistory: (workspaceId: string): Promise<void> => historyApi.clearHistory(workspaceId),
};
