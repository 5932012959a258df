import { create } from 'zustand';

// The assistant's recent tool calls, newest first, for the AI-access screen.
// In memory only: a reload starts an empty record.

export const ACTIVITY_LIMIT = 200;

export interface McpActivityEntry {
  id: string;
  at: number;
  tool: string;
  argsSummary: string;
  ok: boolean;
  error?: string;
  durationMs: number;
}

interface McpActivityStore {
  entries: McpActivityEntry[];
  push(entry: McpActivityEntry): void;
  clear(): void;
}

export const useMcpActivityStore = create<McpActivityStore>()((set) => ({
  entries: [],
  push: (entry) => set((s) => ({ entries: [entry, ...s.entries].slice(0, ACTIVITY_LIMIT) })),
  clear: () => set({ entries: [] }),
}));
