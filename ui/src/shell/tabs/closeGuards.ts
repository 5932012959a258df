import { create } from 'zustand';
import { getTabKind } from '@/stores/tabKinds/registry';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { showNotification } from '@/stores/useNotificationStore';

// Closing tabs can lose an open database transaction, unsubmitted row edits
// and unsaved changes. Every close of request tabs passes through here and
// asks about each kind of loss in that order.

type DialogState<T, C> = {
  isOpen: boolean;
  subject: T | null;
  resolve: ((choice: C) => void) | null;
  open(subject: T): Promise<C>;
  respond(choice: C): void;
};

function dialogStore<T, C extends string>(cancel: C) {
  return create<DialogState<T, C>>()((set, get) => ({
    isOpen: false,
    subject: null,
    resolve: null,
    open: (subject) => {
      get().resolve?.(cancel);
      return new Promise<C>((resolve) => set({ isOpen: true, subject, resolve }));
    },
    respond: (choice) => {
      const resolve = get().resolve;
      set({ isOpen: false, subject: null, resolve: null });
      resolve?.(choice);
    },
  }));
}

export type TxChoice = 'commit' | 'rollback' | 'cancel';
export type PendingEditsChoice = 'submit' | 'discard' | 'cancel';
export type UnsavedChoice = 'save' | 'discard' | 'cancel';

export const useTxCloseDialogStore = dialogStore<RequestTab | null, TxChoice>('cancel');
export const usePendingEditsDialogStore = dialogStore<RequestTab | null, PendingEditsChoice>('cancel');
export const useUnsavedTabsDialogStore = dialogStore<RequestTab[], UnsavedChoice>('cancel');

/** The label of a tab in the guards' texts: method and name for request-like kinds. */
export function tabLabel(tab: RequestTab): string {
  const name = tab.name || getTabKind(tab.kind).defaultName || 'Untitled';
  return getTabKind(tab.kind).supportsRequestEditor ? `${tab.method} ${name}` : name;
}

export async function closeTabsWithGuards(ids: string[]): Promise<void> {
  const store = useRequestTabsStore;
  const hooks = workbenchHooks;
  let tabs = ids
    .map((id) => store.getState().tabs.find((t) => t.id === id))
    .filter((t): t is RequestTab => !!t);
  if (tabs.length === 0) return;

  const passed: RequestTab[] = [];
  for (const tab of tabs) {
    const session = tab.kind === 'db-console' ? hooks.consoleSession(tab) : null;
    if (!session || !session.userTx || session.txState !== 'active') {
      passed.push(tab);
      continue;
    }
    const choice = await useTxCloseDialogStore.getState().open(tab);
    if (choice === 'cancel') continue;
    try {
      await (choice === 'commit' ? hooks.commitConsole(session.sessionId) : hooks.rollbackConsole(session.sessionId));
    } catch (err) {
      console.warn(
        choice === 'commit'
          ? 'Failed to commit console transaction before closing:'
          : 'Failed to roll back console transaction before closing:',
        err,
      );
      // What was not committed would be lost with the tab: it stays open. A
      // failed rollback loses nothing, since closing the session ends the
      // transaction anyway.
      if (choice === 'commit') {
        showNotification(`Failed to commit the transaction of "${tabLabel(tab)}": ${err instanceof Error ? err.message : String(err)}. The console stays open.`, 'error');
        continue;
      }
    }
    passed.push(tab);
  }
  tabs = passed;
  if (tabs.length === 0) return;

  const afterEdits: RequestTab[] = [];
  for (const tab of tabs) {
    const reg = tab.kind === 'db-object' ? hooks.gridRegistration(tab.id) : null;
    if (!reg || !reg.hasPendingChanges()) {
      afterEdits.push(tab);
      continue;
    }
    const choice = await usePendingEditsDialogStore.getState().open(tab);
    if (choice === 'submit') {
      if (await reg.submit()) afterEdits.push(tab);
    } else if (choice === 'discard') {
      reg.discard();
      afterEdits.push(tab);
    }
  }
  tabs = afterEdits;
  if (tabs.length === 0) return;

  const isDirty = (t: RequestTab) => !!store.getState().dirtyTabIds[t.id];
  const close = (t: RequestTab) => {
    if (t.kind === 'db-console') hooks.clearConsoleDraft(t);
    store.getState().removeTab(t.id);
  };
  const clean = tabs.filter((t) => !isDirty(t));
  const dirty = tabs.filter(isDirty);
  clean.forEach(close);
  if (dirty.length === 0) {
    if (clean.length > 0) store.getState().flushRequestTabsToStorage();
    return;
  }
  const choice = await useUnsavedTabsDialogStore.getState().open(dirty);
  if (choice === 'discard') {
    for (const t of dirty) {
      await hooks.revertTab(t);
      close(t);
    }
  } else if (choice === 'save') {
    for (const t of dirty) {
      const answer = await hooks.saveTab(t.id);
      if (answer !== 'saved') break;
      close(t);
    }
  }
  store.getState().flushRequestTabsToStorage();
}
