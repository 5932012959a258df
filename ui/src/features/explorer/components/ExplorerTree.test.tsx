import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count }: { count: number }) => ({
    getTotalSize: () => count * 22,
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * 22, size: 22, key: index })),
    scrollToIndex: () => {},
  }),
}));

import { invoke } from '@/platform/invoke';
import { useAppAuthStore } from '@/features/accounts';
import { useDataSourceStore, useDbConsoleStore, useDbSessionStore, type DataSource, type DbConsole } from '@/features/database';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { catalogNative, dataSource, type Native } from '../testing/catalogFixture';
import { dsNodeId, schemaNodeId } from '../model/nodes';
import { EXPANDED_PREFIX, useDbExplorerStore } from '../useDbExplorerStore';
import { ExplorerTree } from './ExplorerTree';

let native: Native;
let calls: [string, Record<string, unknown>][];
const local = dataSource('ds1', 'Local');
const reports: DbConsole = { id: 'c1', dsId: 'ds1', accountId: 'acc', database: 'other', searchPath: null, name: 'Reports', content: '', sortOrder: 0, createdAt: 0, updatedAt: 0 };

beforeEach(() => {
  localStorage.clear();
  useAppAuthStore.setState({ activeAccountId: 'acc' });
  useDbExplorerStore.getState().reset();
  useDbExplorerStore.getState().loadForAccount('acc');
  useDbSessionStore.getState().reset();
  useDataSourceStore.setState({ dataSources: [local] });
  useDbConsoleStore.setState({ consoles: [reports] });
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
  useNotificationStore.setState({ notification: null });
  const fake = catalogNative();
  native = fake.native;
  calls = fake.calls;
  vi.mocked(invoke).mockImplementation(fake.handler);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const onOpen = vi.fn();
function mount(dataSources: DataSource[] = [local]) {
  onOpen.mockReset();
  return render(<ExplorerTree dataSources={dataSources} activeDataSourceId={null} onOpen={onOpen} onNewDataSource={() => {}} />);
}
const row = (name: string) => screen.getByRole('treeitem', { name });
const rowLabels = () => screen.queryAllByRole('treeitem').map((r) => r.getAttribute('aria-label'));
const expand = (name: string) => fireEvent.click(within(row(name)).getByRole('button', { name: `Expand ${name}` }));
const objectTabs = () => useRequestTabsStore.getState().tabs.filter((t) => t.kind === 'db-object');
const menu = (name: string) => fireEvent.contextMenu(row(name));
const choose = (entry: string) => fireEvent.click(screen.getByRole('menuitem', { name: entry }));
async function openDatabasesAndSchemas() {
  mount();
  expand('Local');
  await screen.findByRole('treeitem', { name: 'public' });
  menu('Local');
  choose('Databases & schemas…');
  return screen.getByRole('dialog', { name: 'Databases & schemas' });
}

describe('ExplorerTree', () => {
  it('connects a data source when it is expanded and opens an object on a second click', async () => {
    mount();
    expand('Local');
    await screen.findByRole('treeitem', { name: 'public' });
    expect(rowLabels()).toEqual(['Local', 'public', 'sales', 'Extensions', 'Consoles']);
    expect(calls[0]).toEqual(['db_session_open', { args: expect.objectContaining({ dsId: 'ds1', database: 'app', purpose: { kind: 'explorer' } }) }]);
    expect(useDbExplorerStore.getState().getExplorerSession('ds1', 'app')).toBe('s-app');

    expand('public');
    await screen.findByRole('treeitem', { name: 'Tables' });
    expect(within(row('Tables')).getByText('2')).toBeTruthy();
    expand('Tables');
    await screen.findByRole('treeitem', { name: 'orders' });
    expect(within(row('customers')).getByText('~999')).toBeTruthy();
    expect(within(row('orders')).getByText('~15k')).toBeTruthy();

    fireEvent.click(row('orders'));
    expect(row('orders').getAttribute('aria-selected')).toBe('true');
    expect(objectTabs()).toEqual([]);
    fireEvent.click(row('orders'));
    expect(objectTabs().map((t) => [t.name, t.meta])).toEqual([['orders', { dsId: 'ds1', database: 'app', schema: 'public', name: 'orders', kind: 'table' }]]);
    // Opened again, the same tab is activated.
    useRequestTabsStore.getState().openTab({ kind: 'http', name: 'other' });
    fireEvent.click(row('orders'));
    fireEvent.click(row('orders'));
    expect(objectTabs()).toHaveLength(1);
    expect(useRequestTabsStore.getState().activeTabId).toBe(objectTabs()[0].id);
    // "Show DDL" asks the same tab for its DDL view.
    menu('orders');
    choose('Show DDL');
    expect(objectTabs()).toHaveLength(1);
    expect(objectTabs()[0].meta).toMatchObject({ name: 'orders', showView: 'DDL' });
  });

  it('reopens the expanded rows of the last run, level by level', async () => {
    const schemaId = schemaNodeId('ds1', 'app', 'public');
    localStorage.setItem(EXPANDED_PREFIX + 'acc', JSON.stringify([dsNodeId('ds1'), schemaId, `${schemaId}\u0001group\u0001table`]));
    useDbExplorerStore.getState().loadForAccount('acc');
    mount();
    await screen.findByRole('treeitem', { name: 'orders' });
    expect(rowLabels().slice(0, 6)).toEqual(['Local', 'public', 'Tables', 'customers', 'orders', 'Views']);
  });

  it('moves with the keys, types ahead, and opens consoles and properties from the keyboard', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mount();
    const tree = screen.getByRole('tree');
    fireEvent.keyDown(tree, { key: 'ArrowDown' });
    expect(row('Local').getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tree, { key: 'ArrowRight' });
    await screen.findByRole('treeitem', { name: 'public' });
    fireEvent.keyDown(tree, { key: 's' });
    fireEvent.keyDown(tree, { key: 'A' });
    expect(row('sales').getAttribute('aria-selected')).toBe('true');
    // Within the pause, the keys make one text that no row starts with: the focus stays.
    fireEvent.keyDown(tree, { key: 'p' });
    expect(row('sales').getAttribute('aria-selected')).toBe('true');
    act(() => vi.advanceTimersByTime(600));
    fireEvent.keyDown(tree, { key: 'Enter', ctrlKey: true });
    expect(useRequestTabsStore.getState().tabs.at(-1)).toMatchObject({ kind: 'db-console', name: 'New Console', meta: { dsId: 'ds1', database: 'app' } });
    fireEvent.keyDown(tree, { key: 'ArrowLeft' });
    expect(row('Local').getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tree, { key: 'F4' });
    expect(onOpen).toHaveBeenCalledWith('ds1');

    act(() => vi.advanceTimersByTime(600));
    fireEvent.keyDown(tree, { key: 'c' });
    expect(row('Consoles').getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tree, { key: 'Enter' });
    await screen.findByRole('treeitem', { name: 'Reports' });
    fireEvent.keyDown(tree, { key: 'ArrowDown' });
    fireEvent.keyDown(tree, { key: 'Enter' });
    expect(useRequestTabsStore.getState().tabs.at(-1)).toMatchObject({ kind: 'db-console', name: 'Reports', meta: { dsId: 'ds1', database: 'other', consoleId: 'c1' } });
  });

  it('tells a failed connection, keeps it on the row, and connects again on Retry', async () => {
    native.db_session_open = () => {
      throw 'connection refused';
    };
    mount();
    expand('Local');
    await within(row('Local')).findByRole('button', { name: 'Retry' });
    expect(useNotificationStore.getState().notification).toMatchObject({ message: 'Failed to connect to Local: connection refused', severity: 'error' });
    expect(within(row('Local')).getByLabelText('Failed: Failed to connect to Local: connection refused')).toBeTruthy();
    native.db_session_open = catalogNative().native.db_session_open;
    fireEvent.click(within(row('Local')).getByRole('button', { name: 'Retry' }));
    await screen.findByRole('treeitem', { name: 'public' });
    expect(within(row('Local')).queryByRole('button', { name: 'Retry' })).toBeNull();
  });

  it('asks for the password when the data source needs one and loads the tree with the session it gives', async () => {
    const open = native.db_session_open;
    native.db_session_open = (a) => {
      if (!(a.args as { promptSecrets: unknown }).promptSecrets) throw 'DB_PASSWORD_REQUIRED';
      return open(a);
    };
    mount();
    expand('Local');
    const dialog = await screen.findByRole('dialog', { name: 'Password for Local' });
    fireEvent.change(within(dialog).getByLabelText('Password'), { target: { value: 'secret' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Connect' }));
    await screen.findByRole('treeitem', { name: 'public' });
    expect(calls.filter(([c]) => c === 'db_session_open').map(([, a]) => (a.args as { promptSecrets: { password: string } | null }).promptSecrets?.password ?? null)).toEqual([null, 'secret']);
  });

  it('offers the menu of each row: delete a data source after asking, rename and delete a console, disconnect', async () => {
    native.db_console_rename = () => null;
    native.db_console_delete = () => null;
    native.db_ds_delete = () => null;
    mount();
    expand('Local');
    await screen.findByRole('treeitem', { name: 'public' });
    expand('Consoles');
    menu('Reports');
    choose('Rename');
    const prompt = screen.getByRole('dialog', { name: 'Rename console' });
    fireEvent.change(within(prompt).getByLabelText('Name'), { target: { value: '  Weekly  ' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'OK' }));
    await screen.findByRole('treeitem', { name: 'Weekly' });
    expect(calls.at(-1)).toEqual(['db_console_rename', { id: 'c1', accountId: 'acc', name: 'Weekly' }]);
    menu('Weekly');
    choose('Delete');
    await waitFor(() => expect(screen.queryByRole('treeitem', { name: 'Weekly' })).toBeNull());

    menu('Local');
    choose('Disconnect');
    // The row stays open, and is not connected again until the user asks.
    await waitFor(() => expect(rowLabels()).toEqual(['Local', 'Consoles']));
    expect(calls.filter(([c]) => c === 'db_session_close').map(([, a]) => a.sessionId)).toEqual(['s-app']);
    expect(calls.filter(([c]) => c === 'db_session_open')).toHaveLength(1);
    expect(useDbExplorerStore.getState().explorerSessionByDs).toEqual({});

    menu('Local');
    choose('Delete');
    const confirm = screen.getByRole('dialog', { name: 'Delete data source' });
    expect(confirm.textContent).toContain('Delete Local? This cannot be undone.');
    await act(async () => fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' })));
    expect(useDataSourceStore.getState().dataSources).toEqual([]);
    expect(calls.at(-1)).toEqual(['db_ds_delete', { id: 'ds1', accountId: 'acc' }]);
  });

  it('says when the filter leaves no row', () => {
    mount();
    fireEvent.change(screen.getByLabelText('Filter'), { target: { value: 'zzz' } });
    expect(screen.getByText('No data sources match "zzz".')).toBeTruthy();
    expect(screen.queryByRole('tree')).toBeNull();
  });

  it('saves the databases and schemas the tree shows and reloads it', async () => {
    native.db_ds_save = ({ args }) => args;
    const dialog = await openDatabasesAndSchemas();
    const other = await within(dialog).findByRole('checkbox', { name: 'other' });
    expect((within(dialog).getByRole('checkbox', { name: 'app' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(other);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Expand app' }));
    fireEvent.click(await within(dialog).findByRole('checkbox', { name: 'sales' }));
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Save' })));
    const saved = calls.find(([c]) => c === 'db_ds_save')?.[1].args as { config: Record<string, unknown> };
    expect(saved.config).toMatchObject({ visibleDatabases: ['app', 'other'], visibleSchemas: { app: ['public'], other: null, postgres: null }, showSystemSchemas: false });
    await screen.findByRole('treeitem', { name: 'app' });
    expect(rowLabels()).toEqual(['Local', 'app', 'other', 'Consoles']);
  });

  it('keeps the databases and schemas dialog open with its choices when the save fails', async () => {
    native.db_ds_save = () => {
      throw 'database is locked';
    };
    const dialog = await openDatabasesAndSchemas();
    fireEvent.click(await within(dialog).findByRole('checkbox', { name: 'other' }));
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Save' })));
    expect(within(dialog).getByRole('alert').textContent).toBe('database is locked');
    expect((within(dialog).getByRole('checkbox', { name: 'other' }) as HTMLInputElement).checked).toBe(true);
    expect((within(dialog).getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(false);
    expect(useDataSourceStore.getState().getDataSource('ds1')?.config).toEqual(local.config);
  });
});
