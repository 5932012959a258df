import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { setWorkbenchHooks, workbenchHooks, type WorkbenchHooks } from '@/stores/workbenchHooks';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { closeTabsWithGuards, tabLabel, usePendingEditsDialogStore, useTxCloseDialogStore, useUnsavedTabsDialogStore } from './closeGuards';

const tabs = () => useRequestTabsStore.getState();
const original: WorkbenchHooks = { ...workbenchHooks };

beforeAll(() => registerBuiltinTabKinds());
beforeEach(() => {
  localStorage.clear();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  setWorkbenchHooks(original);
});

/** Answers each dialog as it opens, recording the order they asked in. */
function answer(choices: { tx?: string[]; edits?: string[]; unsaved?: string[] }) {
  const asked: string[] = [];
  const queues = { tx: [...(choices.tx ?? [])], edits: [...(choices.edits ?? [])], unsaved: [...(choices.unsaved ?? [])] };
  const offs = [
    useTxCloseDialogStore.subscribe((s, prev) => {
      if (s.isOpen && !prev.isOpen) queueMicrotask(() => (asked.push('tx'), s.respond(queues.tx.shift() as never)));
    }),
    usePendingEditsDialogStore.subscribe((s, prev) => {
      if (s.isOpen && !prev.isOpen) queueMicrotask(() => (asked.push('edits'), s.respond(queues.edits.shift() as never)));
    }),
    useUnsavedTabsDialogStore.subscribe((s, prev) => {
      if (s.isOpen && !prev.isOpen) {
        const list = (s.subject ?? []).map((t) => t.name);
        queueMicrotask(() => (asked.push(`unsaved:${list.join(',')}`), s.respond(queues.unsaved.shift() as never)));
      }
    }),
  ];
  return { asked, stop: () => offs.forEach((f) => f()) };
}

const dirtyHttp = (name: string) => {
  const id = tabs().openTab({ kind: 'http', name });
  tabs().updateTab(id, { url: `https://${name}.test` });
  return id;
};

describe('closeTabsWithGuards', () => {
  it('asks about a transaction, then row edits, then unsaved tabs; a console whose commit failed stays open with the error shown', async () => {
    const console1 = tabs().openTab({ kind: 'db-console', name: 'Console' });
    const grid = tabs().openTab({ kind: 'db-object', name: 'users' });
    const a = dirtyHttp('a');
    const b = dirtyHttp('b');
    const commit = vi.fn(async () => {
      throw new Error('gone');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const discard = vi.fn();
    setWorkbenchHooks({
      consoleSession: (t) => (t.id === console1 ? { sessionId: 's1', txState: 'active', userTx: true } : null),
      commitConsole: commit,
      gridRegistration: (id) => (id === grid ? { hasPendingChanges: () => true, submit: async () => true, discard } : null),
      revertTab: async (t) => tabs().clearTabDirty(t.id),
    });
    const { asked, stop } = answer({ tx: ['commit'], edits: ['discard'], unsaved: ['discard'] });
    await closeTabsWithGuards([console1, grid, a, b]);
    stop();
    expect(asked).toEqual(['tx', 'edits', 'unsaved:a,b']);
    expect(commit).toHaveBeenCalledWith('s1');
    expect(warn).toHaveBeenCalledWith('Failed to commit console transaction before closing:', expect.any(Error));
    expect(useNotificationStore.getState().notification).toMatchObject({ severity: 'error', message: 'Failed to commit the transaction of "Console": gone. The console stays open.' });
    expect(discard).toHaveBeenCalled();
    expect(tabs().tabs.map((t) => t.id)).toEqual([console1]);
  });

  it("closes a console at once while only the program's own read holds a transaction", async () => {
    const console1 = tabs().openTab({ kind: 'db-console', name: 'Console' });
    const commit = vi.fn();
    setWorkbenchHooks({ consoleSession: () => ({ sessionId: 's1', txState: 'active', userTx: false }), commitConsole: commit, rollbackConsole: commit });
    const { asked, stop } = answer({});
    await closeTabsWithGuards([console1]);
    stop();
    expect(asked).toEqual([]);
    expect(commit).not.toHaveBeenCalled();
    expect(tabs().tabs).toEqual([]);
  });

  it('closes a console whose rollback failed: closing its session ends the transaction anyway', async () => {
    const console1 = tabs().openTab({ kind: 'db-console', name: 'Console' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    setWorkbenchHooks({
      consoleSession: () => ({ sessionId: 's1', txState: 'active', userTx: true }),
      rollbackConsole: async () => {
        throw new Error('DB_SESSION_LOST');
      },
    });
    const { stop } = answer({ tx: ['rollback'] });
    await closeTabsWithGuards([console1]);
    stop();
    expect(tabs().tabs).toEqual([]);
  });

  it('keeps a console whose transaction answer is cancel while the others go on; a failed submit keeps its tab', async () => {
    const console1 = tabs().openTab({ kind: 'db-console', name: 'Console' });
    const grid = tabs().openTab({ kind: 'db-object', name: 'users' });
    const clean = tabs().openTab({ kind: 'http', name: 'clean' });
    setWorkbenchHooks({
      consoleSession: () => ({ sessionId: 's1', txState: 'active', userTx: true }),
      gridRegistration: () => ({ hasPendingChanges: () => true, submit: async () => false, discard: () => {} }),
    });
    const { asked, stop } = answer({ tx: ['cancel'], edits: ['submit'] });
    await closeTabsWithGuards([console1, grid, clean, 'no-such-tab']);
    stop();
    expect(asked).toEqual(['tx', 'edits']);
    expect(tabs().tabs.map((t) => t.id)).toEqual([console1, grid]);
    expect(JSON.parse(localStorage.getItem(tabs().storageKey)!).state.tabs).toHaveLength(2);
  });

  it('"Save all" stops at the first tab that is not saved, leaving it and the ones after it open', async () => {
    const a = dirtyHttp('a');
    const b = dirtyHttp('b');
    const c = dirtyHttp('c');
    const saved: string[] = [];
    setWorkbenchHooks({
      saveTab: async (id) => {
        saved.push(id);
        if (id === b) return 'needs-collection';
        tabs().clearTabDirty(id);
        return 'saved';
      },
    });
    const { stop } = answer({ unsaved: ['save'] });
    await closeTabsWithGuards([a, b, c]);
    stop();
    expect(saved).toEqual([a, b]);
    expect(tabs().tabs.map((t) => t.id)).toEqual([b, c]);

    const { stop: stop2 } = answer({ unsaved: ['cancel'] });
    await closeTabsWithGuards([b, c]);
    stop2();
    expect(tabs().tabs).toHaveLength(2);
  });

  it('answers a waiting dialog "cancel" when it is opened again', async () => {
    const first = useTxCloseDialogStore.getState().open(null);
    const second = useTxCloseDialogStore.getState().open(null);
    expect(await first).toBe('cancel');
    useTxCloseDialogStore.getState().respond('commit');
    expect(await second).toBe('commit');
  });

  it('labels request-like tabs with their method', () => {
    const http = tabs().openTab({ kind: 'http', name: 'Users', method: 'POST' });
    expect(tabLabel(tabs().tabs.find((t) => t.id === http)!)).toBe('POST Users');
    const md = tabs().openTab({ kind: 'markdown', name: 'Notes' });
    expect(tabLabel(tabs().tabs.find((t) => t.id === md)!)).toBe('Notes');
  });
});
