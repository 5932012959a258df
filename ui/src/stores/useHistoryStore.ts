import { create } from 'zustand';
import { newId } from '@/components/keyValue/rows';

// The request history of the active workspace in memory, newest first. The
// history feature loads it from the store and records each send into it; the
// sidebar, the Insight tab and the Console tab read it.

export interface HistoryEntry {
  id: string;
  timestamp: number;
  request: { method: string; url: string; headers: Record<string, string>; body?: string };
  /** The request kind that was sent ("graphql", "grpc"); absent for plain HTTP. */
  protocol?: string;
  response: { status: number; headers: Record<string, string>; body: string; elapsed_ms: number; size: number; error?: string };
}

/** What the recorders hand to `addEntry`: an entry without its id and time. */
export type NewHistoryEntry = Pick<HistoryEntry, 'request' | 'response' | 'protocol'>;

/** How many entries recording keeps in memory; the native store keeps as many rows per workspace. */
export const HISTORY_MEMORY_CAP = 500;

/**
 * The calls that reach the native store. The history feature installs them at
 * start-up, so this shared store needs no import of the feature.
 */
export interface HistoryStoreBackend {
  deleteHistory(id: string): Promise<void>;
  clearHistory(workspaceId: string): Promise<void>;
}

let backend: HistoryStoreBackend | null = null;
export function setHistoryStoreBackend(b: HistoryStoreBackend | null): void {
  backend = b;
}

interface HistoryStore {
  entries: HistoryEntry[];
  loadEntries(entries: HistoryEntry[]): void;
  addEntry(entry: NewHistoryEntry): string;
  clearHistory(): void;
  removeEntry(id: string): void;
  clearWorkspaceHistory(workspaceId: string): void;
  getRecent(count?: number): HistoryEntry[];
}

export const useHistoryStore = create<HistoryStore>()((set, get) => ({
  entries: [],
  loadEntries: (entries) => set({ entries }),
  addEntry: (entry) => {
    const id = newId();
    set((s) => ({
      entries: [{ ...entry, id, timestamp: Date.now() }, ...s.entries.slice(0, HISTORY_MEMORY_CAP - 1)],
    }));
    return id;
  },
  clearHistory: () => set({ entries: [] }),
  removeEntry: (id) => {
    set((s) => ({ entries: s.entries.filter((e) => e.id !== id) }));
    backend?.deleteHistory(id).catch((err: unknown) => console.warn('Failed to delete history entry:', err));
  },
  clearWorkspaceHistory: (workspaceId) => {
    set({ entries: [] });
    backend?.clearHistory(workspaceId).catch((err: unknown) => console.warn('Failed to clear history:', err));
  },
  getRecent: (count = 50) => get().entries.slice(0, count),
}));
