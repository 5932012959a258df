import { create } from 'zustand';

/**
 * The recent tool calls of assistants, newest first, in memory only. The tool
 * host pushes one entry per tool call; the "AI access (MCP)" dialog shows and
 * clears them.
 */
export interface McpActivityEntry {
  id: string;
  /** Milliseconds since the epoch. */
  at: number;
  tool: string;
  argsSummary: string;
  ok: boolean;
  error?: string;
  durationMs: number;
}

export const MCP_ACTIVITY_LIMIT = 200;

interface McpActivityState {
  entries: McpActivityEntry[];
  push(entry: McpActivityEntry): void;
  clear(): void;
}

export const useMcpActivityStore = create<McpActivityState>((set) => ({
  entries: [],
  push: (entry) => set((s) => ({ entries: [entry, ...s.entries].slice(0, MCP_ACTIVITY_LIMIT) })),
  clear: () => set({ entries: [] }),
}));
