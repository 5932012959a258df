import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { setWorkspaceReadyGate } from '@/stores/workspaceReady';
import { createBlankMock } from './actions';
import { mockSaved, useMockStore } from './useMockStore';

// A bridge with the mocks of the native store in memory.
function fakeMocks() {
  const mocks = new Map<string, Record<string, unknown>>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'load_mocks') return [...mocks.values()].filter((m) => m.workspaceId === args.workspaceId);
    if (cmd === 'save_mock') {
      const a = args.args as Record<string, unknown>;
      mocks.set(a.id as string, a);
    }
    return null;
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return { mocks };
}

afterEach(() => {
  setWorkspaceReadyGate(() => Promise.resolve());
  delete window.__BREVANE__;
});

describe('a New mock clicked before the start-up load has told the workspace', () => {
  it('is made in that workspace once it is known, and the load of its list does not take it away', async () => {
    const fake = fakeMocks();
    let ready!: () => void;
    setWorkspaceReadyGate(() => new Promise<void>((resolve) => (ready = resolve)));
    useWorkspaceStore.getState().loadWorkspaces([], null);
    useMockStore.getState().reset();
    const making = createBlankMock();
    // The start-up load: the account's workspace, then its mocks.
    useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'W', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
    await useMockStore.getState().loadForWorkspace('w');
    ready();
    await making;
    expect(useMockStore.getState().mocks).toMatchObject([{ name: 'New Mock', workspaceId: 'w' }]);
    const id = useMockStore.getState().mocks[0].id;
    await mockSaved(id);
    expect(fake.mocks.get(id)).toMatchObject({ workspaceId: 'w' });
  });
});
