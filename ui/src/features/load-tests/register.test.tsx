import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { CollectionSidebar, useCollectionStore, type CollectionNode } from '@/features/collections';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { Plan } from './model/plan';
import { register } from './register';

vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count }: { count: number }) => ({
    getTotalSize: () => count * 28,
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * 28, key: index })),
    scrollToIndex: () => {},
  }),
}));

const node = (id: string, parentId: string | null, sortOrder: number, extra: Partial<CollectionNode> = {}): CollectionNode => ({
  id,
  parentId,
  workspaceId: 'w',
  name: id,
  sortOrder,
  type: 'request',
  method: 'GET',
  ...extra,
});

// The saved items behind the tree's requests, as the desktop answers them.
const items: Record<string, { kind: string; data: Record<string, unknown> }> = {
  Query: { kind: 'graphql', data: { url: 'http://api.test/graphql', method: 'GET', graphql: { query: 'query { me { id } }', variables: '{"a":1}' } } },
  List: { kind: 'http', data: { url: 'http://api.test/items', method: 'GET' } },
};

beforeEach(() => {
  registerBuiltinTabKinds();
  register({ setStartupStep: () => {}, addToStartupStep: () => {} });
  const invoke = vi.fn(async (cmd: string, args: { id: string }) => {
    if (cmd !== 'get_item') return null;
    const it = items[args.id];
    return it ? { id: args.id, workspaceId: 'w', parentId: 'Shop', name: args.id, sortOrder: 0, createdAt: 0, updatedAt: 0, ...it } : null;
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as unknown as BrevaneBridge;
  useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'W', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
  useCollectionStore
    .getState()
    .loadNodes([
      node('Shop', null, 0, { type: 'folder', method: undefined }),
      node('Query', 'Shop', 0, { tabKind: 'graphql' }),
      node('List', 'Shop', 1, { tabKind: 'http' }),
      node('Notes', 'Shop', 2, { tabKind: 'markdown' }),
    ]);
  if (!useUiStore.getState().isCollectionExpanded('Shop')) useUiStore.getState().toggleCollectionExpanded('Shop');
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
});
afterEach(() => {
  cleanup();
  delete window.__BREVANE__;
});

const row = (name: string) => screen.getAllByRole('treeitem').find((r) => r.textContent?.endsWith(name))!;
const menuOf = async (name: string) => {
  fireEvent.contextMenu(row(name), { clientX: 10, clientY: 10 });
  return within(await screen.findByRole('menu'));
};
const planOfTab = () => useRequestTabsStore.getState().tabs.find((t) => t.kind === 'loadtest')?.meta?.plan as Plan | undefined;

describe('the tree\'s "Load test…" entry', () => {
  it('is offered on folders and on HTTP and GraphQL requests, not on a document', async () => {
    render(<CollectionSidebar />);
    await act(async () => {});
    for (const [name, offered] of [
      ['Shop', true],
      ['Query', true],
      ['List', true],
      ['Notes', false],
    ] as const) {
      const menu = await menuOf(name);
      expect(menu.queryByRole('menuitem', { name: 'Load test…' }) !== null).toBe(offered);
      fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
      await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    }
  });

  it('makes a GraphQL request a POST of its query and variables, alone and inside its folder', async () => {
    render(<CollectionSidebar />);
    await act(async () => {});
    const user = userEvent.setup();
    await user.click((await menuOf('Query')).getByRole('menuitem', { name: 'Load test…' }));
    await waitFor(() => expect(planOfTab()).toBeTruthy(), { timeout: 20000 });
    const gql = { method: 'POST', url: 'http://api.test/graphql', body: { type: 'graphql', query: 'query { me { id } }', variables: { a: 1 } } };
    expect(planOfTab()!.groups[0].steps.map((s) => s.http)).toEqual([gql]);
    expect(useRequestTabsStore.getState().tabs[0].name).toBe('Load test: Query');

    useRequestTabsStore.setState({ tabs: [], activeTabId: null });
    await user.click((await menuOf('Shop')).getByRole('menuitem', { name: 'Load test…' }));
    await waitFor(() => expect(planOfTab()).toBeTruthy(), { timeout: 20000 });
    expect(planOfTab()!.groups[0].steps.map((s) => s.http)).toEqual([gql, { method: 'GET', url: 'http://api.test/items' }]);
  });
});
