import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useCollectionStore, type CollectionNode } from '@/features/collections';
import { connectionSettings } from './connections';
import { sendTab } from './sendService';
import { SettingsTab } from './components/SettingsTab';

// The workspace level of request settings comes from the workspace that holds
// the request, whichever workspace is active: in the send's options, in a
// connection's settings and in the Settings tab's captions.

const collection: CollectionNode = { id: 'c', parentId: null, workspaceId: 'owner', name: 'Orders', sortOrder: 0, type: 'folder' };
const folder: CollectionNode = { id: 'f', parentId: 'c', workspaceId: 'owner', name: 'Slow', sortOrder: 0, type: 'folder', settings: { http: { timeoutMs: 9000 } } };
const request: CollectionNode = { id: 'r', parentId: 'c', workspaceId: 'owner', name: 'R', sortOrder: 0, type: 'request' };
const inFolder: CollectionNode = { id: 'r2', parentId: 'f', workspaceId: 'owner', name: 'R2', sortOrder: 0, type: 'request' };
let sent: Record<string, unknown>[];

beforeEach(() => {
  registerBuiltinTabKinds();
  sent = [];
  useWorkspaceStore.setState({
    workspaces: [
      { id: 'active', name: 'Elsewhere', settings: { http: { timeoutMs: 250 } } },
      { id: 'owner', name: 'Shop', settings: { http: { timeoutMs: 1000, verifySsl: false }, websocket: { autoReconnect: true } } },
    ],
    activeWorkspaceId: 'active',
  });
  useCollectionStore.getState().loadNodes([collection, folder, request, inFolder]);
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'http_request') {
      sent.push(args);
      return { status: 200, headers: {}, body: '', elapsedMs: 1, size: 0 };
    }
    return null;
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
});
afterEach(() => {
  cleanup();
  delete window.__BREVANE__;
  vi.restoreAllMocks();
});

describe('the workspace level of request settings', () => {
  it.each([
    ['a request of the owning workspace', { collectionId: 'r' }, { timeoutMs: 1000, verifySsl: false }],
    ['a request whose folder sets its own timeout', { collectionId: 'r2' }, { timeoutMs: 9000, verifySsl: false }],
    ['an unbound tab, which takes the active workspace', {}, { timeoutMs: 250, verifySsl: true }],
  ])('reaches the send of %s', async (_name, bound, want) => {
    await sendTab(buildTab({ kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/a', ...bound }));
    expect(sent).toHaveLength(1);
    expect(sent[0].options).toMatchObject(want);
  });

  it('reaches a WebSocket connection of the owning workspace', () => {
    expect(connectionSettings(buildTab({ kind: 'websocket', collectionId: 'r' }))).toMatchObject({ autoReconnect: true });
    expect(connectionSettings(buildTab({ kind: 'websocket' }))).toMatchObject({ autoReconnect: false });
  });

  it('is captioned with the workspace that holds the request, not the active one', () => {
    const tab = buildTab({ kind: 'http', collectionId: 'r' });
    render(<SettingsTab tab={tab} updateTab={() => {}} readOnly={false} />);
    expect(screen.getAllByText('Inherited from Workspace "Shop"')).toHaveLength(2);
    expect(screen.queryByText(/Elsewhere/)).toBeNull();
  });
});
