import { create } from 'zustand';
import { getTabKind } from '@/stores/tabKinds/registry';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { showNotification } from '@/stores/useNotificationStore';

// Actions that menus, the palette, shortcuts and the welcome screen share.

/** The kind of the tab that Ctrl+N and the tab bar's "+" open. */
export const NEW_TAB_KIND = 'http';

/** A new tab of a kind, named with the kind's default name; it becomes the active tab. */
export function openNewTab(kind: string, switchView = true): string {
  const id = useRequestTabsStore.getState().openTab({ kind, name: getTabKind(kind).defaultName });
  if (switchView) useUiStore.getState().setActiveView('request');
  return id;
}

/** The one tab of a kind such as "workspaces": reused when open. */
export function openSingletonTab(kind: string): string {
  const existing = useRequestTabsStore.getState().tabs.find((t) => t.kind === kind);
  const id = existing ? existing.id : useRequestTabsStore.getState().openTab({ kind, name: getTabKind(kind).defaultName });
  useRequestTabsStore.getState().setActiveTab(id);
  useUiStore.getState().setActiveView('request');
  return id;
}

export function toggleTheme(): void {
  const ui = useUiStore.getState();
  ui.setTheme(ui.theme === 'dark' ? 'light' : 'dark');
}

export const useSaveToCollectionStore = create<{ open: boolean; setOpen(open: boolean): void }>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));

/** Ctrl+S: saves what the main area shows. */
export async function saveActiveView(): Promise<void> {
  const ui = useUiStore.getState();
  if (ui.activeView === 'collection' && ui.selectedCollectionNodeId) {
    try {
      await workbenchHooks.flushAutosaves();
      await workbenchHooks.syncAfterSave();
    } catch (err) {
      console.error('Failed to sync collection changes', err);
      showNotification('Failed to sync collection changes', 'error');
    }
    return;
  }
  const tab = useRequestTabsStore.getState().getActiveTab();
  if (!tab) return;
  const answer = await workbenchHooks.saveTab(tab.id);
  if (answer === 'needs-collection') useSaveToCollectionStore.getState().setOpen(true);
}
