import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { setWorkbenchHooks, workbenchHooks, type WorkbenchHooks } from '@/stores/workbenchHooks';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { closeTabsWithGuards } from './closeGuards';
import { TxCloseDialog } from './CloseDialogs';

const original: WorkbenchHooks = { ...workbenchHooks };
const tabs = () => useRequestTabsStore.getState();

beforeAll(() => registerBuiltinTabKinds());
beforeEach(() => {
  localStorage.clear();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  useNotificationStore.setState({ notification: null });
  setWorkbenchHooks(original);
});
afterEach(cleanup);

describe('the transaction question of a closing console', () => {
  it('keeps the console open and says why when "Commit" fails; the next close that commits closes it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const id = tabs().openTab({ kind: 'db-console', name: 'Reports' });
    const commit = vi.fn().mockRejectedValueOnce('could not serialize access due to concurrent update').mockResolvedValueOnce(undefined);
    setWorkbenchHooks({ consoleSession: () => ({ sessionId: 's1', txState: 'active', userTx: true }), commitConsole: commit });
    render(<TxCloseDialog />);

    const closeAndCommit = async () => {
      let closing: Promise<void> = Promise.resolve();
      act(() => {
        closing = closeTabsWithGuards([id]);
      });
      const dialog = await screen.findByRole('dialog', { name: 'Transaction in progress' });
      expect(dialog.textContent).toContain('"Reports" has an open transaction.');
      await act(async () => {
        fireEvent.click(within(dialog).getByRole('button', { name: 'Commit' }));
        await closing;
      });
    };
    await closeAndCommit();
    expect(tabs().tabs.map((t) => t.id)).toEqual([id]);
    expect(useNotificationStore.getState().notification).toMatchObject({
      severity: 'error',
      message: 'Failed to commit the transaction of "Reports": could not serialize access due to concurrent update. The console stays open.',
    });
    await closeAndCommit();
    expect(commit).toHaveBeenCalledTimes(2);
    expect(tabs().tabs).toEqual([]);
  });
});
