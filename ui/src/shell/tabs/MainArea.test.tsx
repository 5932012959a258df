import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useCollectionStore } from '@/features/collections';
import { tabById, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { registerTabPanel, type TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTestKind } from '@/testing/tabKinds';
import { registerTabBanner, registerTabMarks, type TabBannerProps } from '@/stores/tabMarks';
import { MainArea } from './MainArea';
import { TabBar } from './TabBar';
import { keptPanes, shownPane } from './tabPanes';
import { inShownPane, reachable } from '@/testing/panes';

// The chips count their own drawings by name, and the bar counts its own through the marks it asks
// for on every draw, as an area's marks are asked.
const chipDraws = vi.hoisted(() => new Map<string, number>());
vi.mock('@/components/TabChip', async (load) => {
  const real = await load<typeof import('@/components/TabChip')>();
  return {
    TabChip: (props: Parameters<typeof real.TabChip>[0]) => {
      chipDraws.set(props.name, (chipDraws.get(props.name) ?? 0) + 1);
      return <real.TabChip {...props} />;
    },
  };
});
let barDraws = 0;
registerTabMarks(() => {
  barDraws++;
  return {};
});

// The main area keeps the views of the tabs shown lately mounted while they
// are hidden: a switch back finds the view as it was left, and a change to
// one tab redraws no other tab's view.

const drawn: Record<string, number> = {};

function ProbePanel({ tab }: TabPanelProps) {
  drawn[tab.id] = (drawn[tab.id] ?? 0) + 1;
  return <input aria-label={`note of ${tab.name}`} defaultValue="" />;
}

registerTestKind('probe', ProbePanel);
// A banner over request tabs that counts its drawings and shows what it was given.
let bannerDraws = 0;
registerTabBanner(function ProbeBanner({ tabId, collectionId }: TabBannerProps) {
  bannerDraws++;
  return <div role="status">{`banner of ${tabId === useRequestTabsStore.getState().activeTabId ? 'this tab' : '?'}, ${collectionId ?? 'no item'}`}</div>;
});
// A request kind with the probe's panel: the frame draws the breadcrumb and banners of request kinds.
registerTestKind('graphql', ProbePanel);

const open = (name: string) => act(() => void useRequestTabsStore.getState().openTab({ kind: 'probe', name }));
const show = (id: string) => act(() => useRequestTabsStore.getState().setActiveTab(id));
const idOf = (name: string) => useRequestTabsStore.getState().tabs.find((t) => t.name === name)!.id;

beforeEach(() => {
  for (const k of Object.keys(drawn)) delete drawn[k];
  bannerDraws = 0;
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  useUiStore.setState({ activeView: 'request', selectedCollectionNodeId: null });
});
afterEach(cleanup);

describe('main area', () => {
  it('gives a hidden tab back with what was typed, shows only the active tab, and redraws no other tab on a change', () => {
    render(<MainArea />);
    open('A');
    (inShownPane().getByLabelText('note of A') as HTMLInputElement).value = 'typed in A';
    open('B');
    expect(reachable(screen.queryAllByLabelText('note of A'))).toEqual([]);
    expect(inShownPane().getByLabelText('note of B')).toBeTruthy();

    const before = { ...drawn };
    act(() => useRequestTabsStore.getState().updateTab(idOf('B'), { name: 'B2' }));
    expect(drawn[idOf('A')]).toBe(before[idOf('A')]);
    expect(drawn[idOf('B2')]).toBe(before[idOf('B2')] + 1);

    show(idOf('A'));
    expect((inShownPane().getByLabelText('note of A') as HTMLInputElement).value).toBe('typed in A');
    expect(reachable(screen.queryAllByLabelText('note of B2'))).toEqual([]);
    // The switch itself redraws neither view.
    expect(drawn[idOf('A')]).toBe(before[idOf('A')]);

    act(() => useRequestTabsStore.getState().removeTab(idOf('A')));
    expect(screen.queryByLabelText('note of A')).toBeNull();
    expect(inShownPane().getByLabelText('note of B2')).toBeTruthy();
  });

  it('draws a request tab\'s banners again only when its saved item changes, not on an edit of the tab', () => {
    render(<MainArea />);
    act(() => void useRequestTabsStore.getState().openTab({ kind: 'graphql', name: 'Q' }));
    const tabId = useRequestTabsStore.getState().activeTabId!;
    expect(inShownPane().getByRole('status').textContent).toBe('banner of this tab, no item');
    const banners = bannerDraws;
    const panels = drawn[tabId];
    // Keys typed into the tab: its panel draws each, the banner none.
    for (const url of ['h', 'ht', 'htt']) act(() => useRequestTabsStore.getState().updateTab(tabId, { url }));
    expect(drawn[tabId]).toBe(panels + 3);
    expect(bannerDraws).toBe(banners);
    // Saved as an item: the banner is told.
    act(() => useRequestTabsStore.getState().setTabCollectionId(tabId, 'item-1'));
    expect(inShownPane().getByRole('status').textContent).toBe('banner of this tab, item-1');
    expect(bannerDraws).toBe(banners + 1);
  });

  it('draws the welcome screen with no tab, and the collection view over a kept tab without losing it', () => {
    render(<MainArea />);
    expect(screen.getByRole('heading', { name: 'Brevane' })).toBeTruthy();
    open('A');
    (inShownPane().getByLabelText('note of A') as HTMLInputElement).value = 'kept';
    act(() => useUiStore.setState({ activeView: 'collection', selectedCollectionNodeId: 'node-1' }));
    expect(shownPane()).toBeNull();
    expect(reachable(screen.queryAllByLabelText('note of A'))).toEqual([]);
    act(() => useUiStore.setState({ activeView: 'request' }));
    expect((inShownPane().getByLabelText('note of A') as HTMLInputElement).value).toBe('kept');
  });
});

describe('a hidden pane', () => {
  it('stays in the document, inert and skipped by the renderer, and gives the focus back to its field when shown again', async () => {
    render(<MainArea />);
    open('A');
    const fieldA = inShownPane().getByLabelText('note of A');
    const paneA = fieldA.closest<HTMLElement>('[data-tab-pane]')!;
    act(() => fieldA.focus());
    open('B');

    expect(paneA.isConnected).toBe(true);
    expect(paneA.hasAttribute('inert')).toBe(true);
    expect(paneA.style.getPropertyValue('content-visibility')).toBe('hidden');
    expect(shownPane()).not.toBe(paneA);
    expect(shownPane()?.style.getPropertyValue('content-visibility')).toBe('');
    // The browser blurs a field as its pane turns inert; the test document does not, so the user moves on.
    act(() => fieldA.blur());

    show(idOf('A'));
    expect(shownPane()).toBe(paneA);
    expect(paneA.hasAttribute('inert')).toBe(false);
    await vi.waitFor(() => expect(document.activeElement).toBe(fieldA));
    expect(document.querySelectorAll('[data-tab-pane]:not([inert])')).toHaveLength(1);
  });
});

describe('a switch among many open tabs', () => {
  const names = Array.from({ length: 12 }, (_, i) => `T${i}`);
  const chip = (name: string) => screen.getAllByRole('tab').find((c) => c.textContent?.includes(name) && c.getAttribute('draggable'))!;

  function openMany() {
    render(
      <>
        <TabBar />
        <MainArea />
      </>,
    );
    for (const name of names) open(name);
    act(() => useUiStore.getState().syncTabBarOrder(useRequestTabsStore.getState().tabs.map((t) => t.id)));
    act(() => useUiStore.getState().openCollectionTab('folder-1'));
    act(() => useUiStore.setState({ activeView: 'request' }));
    // Every tab shown once, so each keeps its view mounted.
    for (const name of names) fireEvent.click(chip(name));
  }

  it.each([
    { name: 'from one tab to another', from: 'T3', to: 'T9', chips: ['T3', 'T9'], shown: 'T9' },
    { name: 'back to the tab shown last', from: 'T0', to: 'T11', chips: ['T0', 'T11'], shown: 'T11' },
    { name: 'from a tab to a folder entry', from: 'T5', to: 'Folder', chips: ['T5', '…'], shown: null },
  ])('$name draws the two chips and no view, and not the bar', ({ from, to, chips, shown }) => {
    openMany();
    fireEvent.click(chip(from));
    const views = { ...drawn };
    chipDraws.clear();
    barDraws = 0;

    fireEvent.click(to === 'Folder' ? screen.getByRole('tab', { name: /…/ }) : chip(to));

    expect([...chipDraws.keys()].sort()).toEqual([...chips].sort());
    expect([...chipDraws.values()].every((n) => n === 1)).toBe(true);
    expect(barDraws).toBe(0);
    expect(drawn).toEqual(views);
    expect(screen.getByRole('tab', { selected: true }).textContent).toContain(to === 'Folder' ? '…' : to);
    for (const name of names) expect(reachable(screen.queryAllByLabelText(`note of ${name}`)).length).toBe(name === shown ? 1 : 0);
  });
});

// A kind whose panel names the fields it draws from, its URL drawn by a part that reads it itself.
const fieldedDraws = { panel: 0, url: 0 };
function FieldedUrl({ tabId }: { tabId: string }) {
  fieldedDraws.url++;
  return <output aria-label="url">{useRequestTabsStore((s) => tabById(s.tabs, tabId)?.url)}</output>;
}
function FieldedPanel({ tab }: TabPanelProps) {
  fieldedDraws.panel++;
  return (
    <div aria-label={`panel of ${tab.name}`}>
      <FieldedUrl tabId={tab.id} />
    </div>
  );
}
registerTestKind('fielded', FieldedPanel);
registerTabPanel('fielded', { panelReads: ['id', 'kind', 'name'] });

describe('a key typed into a field of the shown tab', () => {
  it('draws the part that shows the field alone: not the panel or its host, not the tab bar or its chip', () => {
    render(
      <>
        <TabBar />
        <MainArea />
      </>,
    );
    act(() => void useRequestTabsStore.getState().openTab({ kind: 'fielded', name: 'Orders', url: 'http://127.0.0.1/' }));
    const tabId = useRequestTabsStore.getState().tabs[0].id;
    act(() => useUiStore.getState().syncTabBarOrder([tabId]));
    const type = (url: string) => act(() => useRequestTabsStore.getState().updateTab(tabId, { url }));
    // The first key marks the tab unsaved, which the bar shows.
    type('http://127.0.0.1/o');
    Object.assign(fieldedDraws, { panel: 0, url: 0 });
    chipDraws.clear();
    barDraws = 0;

    for (const url of ['http://127.0.0.1/or', 'http://127.0.0.1/ord', 'http://127.0.0.1/orde']) type(url);

    expect({ ...fieldedDraws, bar: barDraws, chips: chipDraws.size }).toEqual({ panel: 0, url: 3, bar: 0, chips: 0 });
    expect(screen.getByLabelText('url').textContent).toBe('http://127.0.0.1/orde');
    // A field the panel reads draws it.
    act(() => useRequestTabsStore.getState().updateTab(tabId, { name: 'Orders by day' }));
    expect(fieldedDraws.panel).toBe(1);
    expect(screen.getByLabelText('panel of Orders by day')).toBeTruthy();
  });
});

describe('a switch among kept panes', () => {
  // How often a switch reads the store's tab list, counted on the state the switch sets.
  function listReadsOfSwitch(count: number): number {
    render(<MainArea />);
    for (let i = 0; i < count; i++) open(`K${i}`);
    const all = useRequestTabsStore.getState().tabs.map((t) => t.id);
    for (const tabId of all) show(tabId);
    let reads = 0;
    const next = new Proxy(
      { ...useRequestTabsStore.getState(), activeTabId: all[0] },
      {
        get(target, key, receiver) {
          if (key === 'tabs') reads++;
          return Reflect.get(target, key, receiver);
        },
      },
    );
    act(() => useRequestTabsStore.setState(next, true));
    expect(inShownPane().getByLabelText('note of K0')).toBeTruthy();
    cleanup();
    useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
    return reads;
  }

  it('runs no selector of a kept pane whose tab did not change: it reads the tab list as often with 12 kept panes as with 3', () => {
    expect(listReadsOfSwitch(12)).toBe(listReadsOfSwitch(3));
  });
});

describe('kept panes', () => {
  const openIds = new Set(['a', 'b', 'c', 'd']);
  it.each([
    { name: 'the active one first, then by last use', recent: ['b', 'c', 'd'], active: 'a', limit: 3, kept: ['a', 'b', 'c'] },
    { name: 'the active one again is not kept twice', recent: ['a', 'b'], active: 'a', limit: 5, kept: ['a', 'b'] },
    { name: 'closed tabs drop out', recent: ['x', 'b', 'y'], active: 'c', limit: 5, kept: ['c', 'b'] },
    { name: 'no active tab keeps the recent ones', recent: ['d', 'c'], active: null, limit: 1, kept: ['d'] },
    { name: 'an active id of no open tab is not kept', recent: ['b'], active: 'gone', limit: 5, kept: ['b'] },
  ])('$name', ({ recent, active, limit, kept }) => {
    expect(keptPanes(recent, active, openIds, limit)).toEqual(kept);
  });

  it('shows a saved request\'s folders and name above it, and renames the request in place', async () => {
    const node = (id: string, name: string, parentId: string | null, type: 'folder' | 'request') => ({ id, name, parentId, type, sortOrder: 0, workspaceId: 'w' });
    useCollectionStore.getState().loadNodes([node('C', 'Shop', null, 'folder'), node('F', 'A folder name long enough to be cut', 'C', 'folder'), node('R', 'List orders', 'F', 'request')]);
    render(<MainArea />);
    open('Unsaved');
    expect(screen.queryByRole('navigation', { name: 'Breadcrumb' })).toBeNull();
    act(() => void useRequestTabsStore.getState().openTab({ kind: 'graphql', name: 'List orders', collectionId: 'R' }));
    const crumbs = screen.getByRole('navigation', { name: 'Breadcrumb' });
    expect(crumbs.textContent).toBe('ShopA folder name long enough to be cutList orders');
    expect(crumbs.querySelectorAll('svg')).toHaveLength(2);
    const user = userEvent.setup();

    await user.click(within(crumbs).getByRole('button', { name: 'Rename request' }));
    await user.keyboard('Ignored{Escape}');
    expect(useCollectionStore.getState().getNode('R')?.name).toBe('List orders');

    for (const [typed, stored] of [
      ['   {Enter}', 'List orders'],
      ['  Orders by day {Enter}', 'Orders by day'],
    ] as const) {
      await user.click(within(screen.getByRole('navigation', { name: 'Breadcrumb' })).getByRole('button', { name: 'Rename request' }));
      await user.keyboard(typed);
      expect(useCollectionStore.getState().getNode('R')?.name).toBe(stored);
    }
    expect(useRequestTabsStore.getState().tabs.find((t) => t.collectionId === 'R')?.name).toBe('Orders by day');
    expect(screen.getByRole('navigation', { name: 'Breadcrumb' }).textContent).toContain('Orders by day');
  });
});
