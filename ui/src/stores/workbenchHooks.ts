import type { RequestTab } from '@/stores/requestTabs/model';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { getTabSaveHandler } from '@/stores/requestTabs/useRequestTabsStore';

// Work the shell asks of areas that come with their own features (saving
// items, database consoles and table editors, autosave). Until an area is
// part of the program its hook does the least that keeps the shell right;
// the feature replaces it when it loads.

export type SaveAnswer = 'saved' | 'needs-collection' | 'cancelled';

export interface WorkbenchHooks {
  /** Saves a tab through the item service (or its registered save handler). */
  saveTab(tabId: string): Promise<SaveAnswer>;
  /** Takes a tab back to its stored state. */
  revertTab(tab: RequestTab): Promise<void>;
  /** `userTx`: the open transaction is the user's, not the one the program holds to read a result on. */
  consoleSession(tab: RequestTab): { sessionId: string; txState: string; userTx: boolean } | null;
  commitConsole(sessionId: string): Promise<void>;
  rollbackConsole(sessionId: string): Promise<void>;
  clearConsoleDraft(tab: RequestTab): void;
  gridRegistration(tabId: string): { hasPendingChanges(): boolean; submit(): Promise<boolean>; discard(): void } | null;
  flushAutosaves(): Promise<void>;
  /** One sync run of the active workspace after an explicit save. */
  syncAfterSave(): Promise<void>;
  /** The records an area writes when the window closes, after the tabs'. */
  writeCloseRecords(): Promise<void>;
}

export const workbenchHooks: WorkbenchHooks = {
  saveTab: async (tabId) => {
    const handler = getTabSaveHandler(tabId);
    if (handler) {
      try {
        await handler();
        useRequestTabsStore.getState().clearTabDirty(tabId);
        return 'saved';
      } catch (err) {
        console.error('Failed to save tab:', err);
        return 'cancelled';
      }
    }
    const tab = useRequestTabsStore.getState().tabs.find((t) => t.id === tabId);
    // Without a collection to save into, the user picks one first.
    return tab?.collectionId ? 'cancelled' : 'needs-collection';
  },
  revertTab: async (tab) => {
    useRequestTabsStore.getState().clearTabDirty(tab.id);
  },
  consoleSession: () => null,
  commitConsole: async () => {},
  rollbackConsole: async () => {},
  clearConsoleDraft: () => {},
  gridRegistration: () => null,
  flushAutosaves: async () => {},
  syncAfterSave: async () => {},
  writeCloseRecords: async () => {},
};

export function setWorkbenchHooks(next: Partial<WorkbenchHooks>): void {
  Object.assign(workbenchHooks, next);
}
