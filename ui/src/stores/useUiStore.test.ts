import { beforeEach, describe, expect, it, vi } from 'vitest';

// Each test takes fresh modules: the store reads its signed-out key when it is made.
let persisted: typeof import('./persisted') | null = null;
async function fresh() {
  vi.resetModules();
  const store = await import('./useUiStore');
  persisted = await import('./persisted');
  return store;
}

// What is stored once the store's pending write is done.
const stored = (key: string) => {
  persisted?.flushStoredWrites();
  return JSON.parse(localStorage.getItem(key) ?? 'null');
};

beforeEach(() => {
  persisted?.flushStoredWrites();
  localStorage.clear();
});

describe('useUiStore', () => {
  it('migrates the legacy collection entry of older stored orders', async () => {
    const { migrateUiState } = await fresh();
    const order = ['A', '__collection__', 'B'];
    expect(migrateUiState({ tabBarOrder: order, selectedCollectionNodeId: 'N' }, 1).tabBarOrder).toEqual(['A', 'collection:N', 'B']);
    expect(migrateUiState({ tabBarOrder: order, selectedCollectionNodeId: null }, 1).tabBarOrder).toEqual(['A', 'B']);
    expect(migrateUiState({ tabBarOrder: order }, 2).tabBarOrder).toBe(order);
    expect(migrateUiState({ theme: 'x' }, 1)).toEqual({ theme: 'x' });
  });

  it('keeps collection entries through the tab-bar sync and removes them only on request', async () => {
    const { useUiStore } = await fresh();
    const ui = () => useUiStore.getState();
    useUiStore.setState({ tabBarOrder: ['A', 'collection:N', 'B'], selectedCollectionNodeId: 'N', activeView: 'collection' });
    ui().syncTabBarOrder(['B', 'C']);
    expect(ui().tabBarOrder).toEqual(['collection:N', 'B', 'C']);
    const before = ui().tabBarOrder;
    ui().syncTabBarOrder(['B', 'C']);
    expect(ui().tabBarOrder).toBe(before);

    expect(ui().removeCollectionTab('B')).toBe(false);
    expect(ui().tabBarOrder).toEqual(['collection:N', 'B', 'C']);
    expect(ui().removeCollectionTab('collection:N')).toBe(true);
    expect(ui()).toMatchObject({ tabBarOrder: ['B', 'C'], selectedCollectionNodeId: null, activeView: 'request' });

    ui().openCollectionTab('M');
    ui().openCollectionTab('M');
    expect(ui()).toMatchObject({ tabBarOrder: ['B', 'C', 'collection:M'], selectedCollectionNodeId: 'M', activeView: 'collection' });
  });

  it('answers widths and panel states with their defaults', async () => {
    const { useUiStore, sidebarWidthBounds } = await fresh();
    const ui = () => useUiStore.getState();
    expect(ui().getSidebarWidthForModule('database')).toBe(340);
    expect(sidebarWidthBounds('database')).toEqual({ min: 220, max: 600 });
    expect(sidebarWidthBounds('collection')).toEqual({ min: 240, max: 520 });
    ui().setResponsePanelState('t1', { viewMode: 'raw' });
    expect(ui().getResponsePanelState('t1')).toEqual({ responseTab: 'body', viewMode: 'raw', bodyFormat: 'json' });
    ui().setCollectionPanelState('n1', { detailTab: 'auth' });
    expect(ui().getCollectionPanelState('n1')).toMatchObject({ detailTab: 'auth', overviewViewMode: 'preview', scriptsTabIndex: 0 });
    ui().toggleCollectionExpanded('a');
    ui().toggleCollectionExpanded('b');
    ui().toggleCollectionExpanded('a');
    expect(ui().collectionExpandedIds).toEqual(['b']);
  });

  it('keeps each account\'s layout under its own key; an account with nothing stored keeps what was showing', async () => {
    const { useUiStore, bindUiStoreToAccount } = await fresh();
    const ui = () => useUiStore.getState();
    ui().setActiveSidebarModule('history');
    expect(stored('brevane-ui_local')).toMatchObject({ version: 2, state: { activeSidebarModule: 'history' } });
    // Fields that are not persisted stay out of the stored form.
    ui().setSidebarOpen(false);
    expect(stored('brevane-ui_local').state).not.toHaveProperty('sidebarOpen');
    expect(stored('brevane-ui_local').state).not.toHaveProperty('theme');

    bindUiStoreToAccount('alice');
    expect(ui().activeSidebarModule).toBe('history');
    ui().setActiveSidebarModule('vault');
    ui().setSidebarWidthForModule('vault', 300);
    expect(stored('brevane-ui_alice').state).toMatchObject({ activeSidebarModule: 'vault', sidebarWidthByModule: { vault: 300 } });

    localStorage.setItem('brevane-ui_bob', JSON.stringify({ state: { activeSidebarModule: 'database' }, version: 2 }));
    bindUiStoreToAccount('bob');
    // Stored fields replace, missing ones keep their current values.
    expect(ui().activeSidebarModule).toBe('database');
    expect(ui().sidebarWidthByModule).toEqual({ vault: 300 });
    bindUiStoreToAccount('alice');
    expect(ui().activeSidebarModule).toBe('vault');
    expect(stored('brevane-ui_bob').state.activeSidebarModule).toBe('database');
  });

  it('reads a stored older state through the migration, and survives unreadable text', async () => {
    localStorage.setItem(
      'brevane-ui_local',
      JSON.stringify({ state: { tabBarOrder: ['A', '__collection__'], selectedCollectionNodeId: 'N' }, version: 1 }),
    );
    let { useUiStore } = await fresh();
    expect(useUiStore.getState().tabBarOrder).toEqual(['A', 'collection:N']);
    localStorage.setItem('brevane-ui_local', '{not json');
    ({ useUiStore } = await fresh());
    expect(useUiStore.getState().activeSidebarModule).toBe('collection');
  });

  it('sets the document\'s theme attribute with the theme', async () => {
    const { useUiStore } = await fresh();
    useUiStore.getState().setTheme('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });
});
