import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { useHistoryStore } from '@/stores/useHistoryStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { historyWritesSettled, initHistory } from '@/features/history';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { sendTab } from './sendService';
import { useResponseStore } from './useResponseStore';
import { useSendingStore } from './sendingTabs';

// The send from the panel: the response is shown as soon as it is there; the
// history entry is in memory at once and its write to the store goes on.

afterEach(() => {
  delete window.__BREVANE__;
  vi.restoreAllMocks();
});

describe('sendTab', () => {
  it('shows the response while the history write is still under way, and a failed write loses neither', async () => {
    registerBuiltinTabKinds();
    initHistory();
    useHistoryStore.getState().clearHistory();
    useResponseStore.getState().reset();
    useWorkspaceStore.setState({ activeWorkspaceId: 'w1' });
    let failWrite: (reason: unknown) => void = () => {};
    const writes: unknown[] = [];
    const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'http_request') return { status: 200, headers: { 'content-type': 'text/plain' }, body: 'hello', elapsed_ms: 3, size: 5 };
      if (cmd === 'add_history') {
        writes.push(args.args);
        return new Promise((_, reject) => (failWrite = reject));
      }
      return null;
    });
    window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});

    const tab = buildTab({ kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/a' });
    await sendTab(tab);

    expect(useResponseStore.getState().getResponse(tab.id)).toMatchObject({ status: 200, body: 'hello' });
    expect(useSendingStore.getState().shownByTabId).toEqual({});
    expect(writes).toEqual([expect.objectContaining({ workspaceId: 'w1', url: 'http://127.0.0.1:9/a', responseBody: 'hello' })]);
    expect(useHistoryStore.getState().entries.map((e) => e.response.body)).toEqual(['hello']);

    failWrite('database is locked');
    await historyWritesSettled();
    expect(warn).toHaveBeenCalledWith('Failed to store history entry:', 'database is locked');
    expect(useHistoryStore.getState().entries).toHaveLength(1);
  });
});
