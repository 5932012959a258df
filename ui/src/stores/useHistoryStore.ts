import { create } from 'zustand';

// The request history as the shell reads it (newest first). The history
// feature fills it; until then it stays empty.

export interface HistoryEntry {
  id: string;
  timestamp: number | string;
  request: { method: string; url: string; headers?: Record<string, string>; body?: string };
  response: { status: number; headers?: Record<string, string>; body?: string; elapsed_ms: number; size?: number; error?: string };
}

interface HistoryStore {
  entries: HistoryEntry[];
  setEntries(entries: HistoryEntry[]): void;
}

export const useHistoryStore = create<HistoryStore>()((set) => ({
  entries: [],
  setEntries: (entries) => set({ entries }),
}));
