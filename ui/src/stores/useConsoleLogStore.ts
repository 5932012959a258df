import { create } from 'zustand';
import { newId } from '@/components/keyValue/rows';

// Console output of request scripts, oldest first, at most 500 entries.

export interface ConsoleEntry {
  id: string;
  level: string;
  args: unknown[];
  time: number;
}

interface ConsoleLogStore {
  entries: ConsoleEntry[];
  maxEntries: number;
  push(level: string, ...values: unknown[]): void;
  clear(): void;
  getEntries(): ConsoleEntry[];
}

export const useConsoleLogStore = create<ConsoleLogStore>()((set, get) => ({
  entries: [],
  maxEntries: 500,
  push: (level, ...values) =>
    set((s) => {
      const entries = [...s.entries, { id: newId(), level, args: values, time: Date.now() }];
      return { entries: entries.length > s.maxEntries ? entries.slice(entries.length - s.maxEntries) : entries };
    }),
  clear: () => set({ entries: [] }),
  getEntries: () => get().entries,
}));
