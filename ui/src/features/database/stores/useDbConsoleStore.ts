import { create } from 'zustand';
import { dbService } from '../api';
import type { DbConsole, SaveConsoleArgs } from '../service/types';

// The account's saved SQL consoles, and the unsaved text of each console tab,
// which survives a restart in local storage (one entry per account, written
// half a second after the last edit).

export const DRAFTS_PREFIX = 'brevane.db-console.unsaved.';
export const DRAFT_WRITE_DELAY_MS = 500;
export const DEFAULT_CONSOLE_TEXT = '-- New console\n';

export function readDrafts(accountId: string): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(DRAFTS_PREFIX + accountId) ?? '{}');
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(parsed)) if (typeof v === 'string') out[k] = v;
    return out;
  } catch (err) {
    console.warn('Failed to load unsaved console drafts from localStorage:', err);
    return {};
  }
}

function writeDrafts(accountId: string | null, drafts: Record<string, string>): void {
  // Signed out, drafts stay in memory only.
  if (!accountId) return;
  try {
    if (Object.keys(drafts).length === 0) localStorage.removeItem(DRAFTS_PREFIX + accountId);
    else localStorage.setItem(DRAFTS_PREFIX + accountId, JSON.stringify(drafts));
  } catch (err) {
    console.warn('Failed to persist unsaved console drafts to localStorage:', err);
  }
}

interface DbConsoleStore {
  consoles: DbConsole[];
  unsavedByTabId: Record<string, string>;
  currentAccountId: string | null;
  loadForAccount(accountId: string): Promise<void>;
  getConsole(id: string): DbConsole | undefined;
  consolesForDs(dsId: string): DbConsole[];
  save(args: SaveConsoleArgs): Promise<DbConsole>;
  rename(id: string, accountId: string, name: string): Promise<void>;
  remove(id: string, accountId: string): Promise<void>;
  setUnsaved(tabId: string, text: string): void;
  getUnsaved(tabId: string): string | undefined;
  clearUnsaved(tabId: string): void;
  reset(): void;
}

let timer: ReturnType<typeof setTimeout> | null = null;
const cancelWrite = () => {
  if (timer) clearTimeout(timer);
  timer = null;
};

export const useDbConsoleStore = create<DbConsoleStore>()((set, get) => {
  const flush = () => {
    cancelWrite();
    writeDrafts(get().currentAccountId, get().unsavedByTabId);
  };
  return {
    consoles: [],
    unsavedByTabId: {},
    currentAccountId: null,
    loadForAccount: async (accountId) => {
      set({ currentAccountId: accountId, unsavedByTabId: readDrafts(accountId) });
      try {
        set({ consoles: await dbService.consoleList(accountId, null) });
      } catch (err) {
        console.warn('Failed to load saved consoles:', err);
      }
    },
    getConsole: (id) => get().consoles.find((c) => c.id === id),
    consolesForDs: (dsId) =>
      get()
        .consoles.filter((c) => c.dsId === dsId)
        .sort((a, b) => a.name.localeCompare(b.name)),
    save: async (args) => {
      const saved = await dbService.consoleSave(args);
      const list = get().consoles;
      set({ consoles: list.some((c) => c.id === saved.id) ? list.map((c) => (c.id === saved.id ? saved : c)) : [...list, saved] });
      return saved;
    },
    rename: async (id, accountId, name) => {
      await dbService.consoleRename(id, accountId, name);
      set({ consoles: get().consoles.map((c) => (c.id === id ? { ...c, name } : c)) });
    },
    remove: async (id, accountId) => {
      // A refused delete keeps the console listed.
      await dbService.consoleDelete(id, accountId);
      set({ consoles: get().consoles.filter((c) => c.id !== id) });
    },
    setUnsaved: (tabId, text) => {
      set({ unsavedByTabId: { ...get().unsavedByTabId, [tabId]: text } });
      cancelWrite();
      timer = setTimeout(flush, DRAFT_WRITE_DELAY_MS);
    },
    getUnsaved: (tabId) => get().unsavedByTabId[tabId],
    clearUnsaved: (tabId) => {
      const next = { ...get().unsavedByTabId };
      delete next[tabId];
      set({ unsavedByTabId: next });
      flush();
    },
    reset: () => {
      flush();
      set({ consoles: [], unsavedByTabId: {}, currentAccountId: null });
    },
  };
});
