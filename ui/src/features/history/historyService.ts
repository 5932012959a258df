import { afterShownSettled } from '@/services/send';
import { historyApi, type AddHistoryArgs, type HistoryRow } from './api';

// One call per history command; each rejects with the command's error text.

// Writes to the store still under way. A load waits for them, and for the
// records of sends that wait for their answer to be drawn, so it never lists
// the store from before a send that has already answered.
const writing = new Set<Promise<unknown>>();

/** Settles once every history write started so far has settled, those of sends whose record waits for the view too. */
export async function historyWritesSettled(): Promise<void> {
  await afterShownSettled();
  await Promise.allSettled([...writing]);
}

export const historyService = {
  loadHistory: async (workspaceId: string, limit?: number): Promise<HistoryRow[]> => {
    await historyWritesSettled();
    return historyApi.loadHistory(workspaceId, limit ?? null);
  },
  addHistory: (args: AddHistoryArgs): Promise<string> => {
    const write = historyApi.addHistory(args);
    writing.add(write);
    const done = () => writing.delete(write);
    write.then(done, done);
    return write;
  },
  deleteHistory: (id: string): Promise<void> => historyApi.deleteHistory(id),
  clearHistory: (workspaceId: string): Promise<void> => historyApi.clearHistory(workspaceId),
};
