import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
vi.mock('@/platform/clipboard', () => ({ writeText: vi.fn(async () => {}), readText: vi.fn() }));
vi.mock('@/components/codeEditor', () => ({
  CodeEditor: ({ value, ariaLabel, options }: { value: string; ariaLabel?: string; options?: { readOnly?: boolean } }) => <textarea aria-label={ariaLabel} value={value} readOnly={options?.readOnly} />,
}));

import { invoke } from '@/platform/invoke';
import { writeText } from '@/platform/clipboard';
import { useAppAuthStore } from '@/features/accounts';
import { useDataSourceStore, useDbConsoleStore, useDbSessionStore } from '@/features/database';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { catalogNative, dataSource, type Native } from '../testing/catalogFixture';
import { setObjectDataView } from '../objectDataView';
import { useDbExplorerStore } from '../useDbExplorerStore';
import { ObjectTabPanel } from './ObjectTabPanel';

let native: Native;
let calls: [string, Record<string, unknown>][];

beforeEach(() => {
  localStorage.clear();
  useAppAuthStore.setState({ activeAccountId: 'acc' });
  useDbExplorerStore.getState().reset();
  useDbSessionStore.getState().reset();
  useDataSourceStore.setState({ dataSources: [dataSource('ds1', 'Local')] });
  useDbConsoleStore.setState({ consoles: [], unsavedByTabId: {} });
  useRequestTabsStore.setState({ tabs: [], activeTabId: null });
  const fake = catalogNative();
  native = fake.native;
  calls = fake.calls;
  vi.mocked(invoke).mockImplementation(fake.handler);
});
afterEach(() => {
  cleanup();
  setObjectDataView(null);
});

const tab = (meta: Record<string, unknown> | undefined): RequestTab => ({ id: 't1', kind: 'db-object', name: String(meta?.name ?? ''), meta }) as RequestTab;
const mount = (meta: Record<string, unknown> | undefined) => render(<ObjectTabPanel tab={tab(meta)} updateTab={() => {}} />);
const orders = { dsId: 'ds1', database: 'app', schema: 'public', name: 'orders', kind: 'table' };
const views = () => screen.getByRole('tablist', { name: 'Object views' });
const sections = () => within(screen.getByRole('tablist', { name: 'Structure sections' })).getAllByRole('tab').map((t) => t.textContent);
const cells = (table: string) => within(screen.getByRole('table', { name: table })).getAllByRole('row').map((r) => within(r).queryAllByRole('cell').map((c) => c.textContent));

describe('ObjectTabPanel', () => {
  it('connects to the tab’s own database and shows a table’s header, structure and sections', async () => {
    mount({ ...orders, database: 'other' });
    await screen.findByRole('heading', { name: 'public.orders' });
    expect(calls[0]).toEqual(['db_session_open', { args: expect.objectContaining({ dsId: 'ds1', database: 'other', purpose: { kind: 'explorer' } }) }]);
    expect(useDbExplorerStore.getState().getExplorerSession('ds1', 'other')).toBe('s-other');
    expect(within(views()).getAllByRole('tab').map((t) => t.textContent)).toEqual(['Structure', 'DDL']);
    await screen.findByRole('table', { name: 'Columns' });
    expect(calls.find(([c]) => c === 'db_object_details')?.[1].objectRef).toEqual({ schema: 'public', name: 'orders', kind: 'table', oid: null });
    // The estimate comes from the listing of tables when the tree does not hold the object.
    expect(screen.getByTestId('object-tab').textContent).toContain(`table· ~${(15000).toLocaleString()} rows· Placed orders`);
    expect(sections()).toEqual(['Columns4', 'Keys1', 'Foreign keys1', 'Indexes2', 'Checks1']);
    expect(cells('Columns').slice(1)).toEqual([
      ['1', 'id', 'bigint', '', 'IDENTITY (always)', ''],
      ['2', 'customer_id', 'integer', '', '', 'Who ordered'],
      ['3', 'total', 'numeric(10,2)', '✓', '0', ''],
      ['4', 'total_cents', 'bigint', '✓', 'GENERATED ((total * 100))', ''],
    ]);
    fireEvent.click(screen.getByRole('tab', { name: /^Indexes/ }));
    expect(cells('Indexes').slice(1).map((r) => r.slice(0, 2))).toEqual([
      ['orders_pkey', 'primary'],
      ['orders_total_idx', ''],
    ]);
  });

  it('opens a foreign key’s target, and the same tab again the second time', async () => {
    useDbExplorerStore.getState().setExplorerSession('ds1', 'app', 's-app');
    mount(orders);
    await screen.findByRole('tab', { name: /^Foreign keys/ });
    fireEvent.click(screen.getByRole('tab', { name: /^Foreign keys/ }));
    expect(cells('Foreign keys')[1]).toEqual(['orders_customer_fk', '(customer_id)', 'public.customers (id)', 'NO ACTION / CASCADE']);
    fireEvent.click(screen.getByRole('button', { name: 'public.customers' }));
    fireEvent.click(screen.getByRole('button', { name: 'public.customers' }));
    const tabs = useRequestTabsStore.getState().tabs;
    expect(tabs.map((t) => [t.kind, t.name, t.meta])).toEqual([['db-object', 'customers', { dsId: 'ds1', database: 'app', schema: 'public', name: 'customers', kind: 'table' }]]);
    expect(calls.some(([c]) => c === 'db_session_open')).toBe(false);
  });

  it('shows only the DDL of a function, copies it and opens it in a new console', async () => {
    useDbExplorerStore.getState().setExplorerSession('ds1', 'app', 's-app');
    native.db_object_ddl = ({ objectRef }) => `CREATE FUNCTION ${(objectRef as { name: string }).name}()`;
    mount({ ...orders, name: 'order_total', kind: 'function' });
    const editor = (await screen.findByLabelText('DDL text')) as HTMLTextAreaElement;
    expect(editor.value).toBe('CREATE FUNCTION order_total()');
    expect(editor.readOnly).toBe(true);
    expect(within(views()).getAllByRole('tab').map((t) => t.textContent)).toEqual(['DDL']);
    expect(calls.some(([c]) => c === 'db_object_details')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Copy DDL' }));
    expect(writeText).toHaveBeenCalledWith('CREATE FUNCTION order_total()');
    fireEvent.click(screen.getByRole('button', { name: 'Open in a new console, pre-filled with this DDL' }));
    const consoleTab = useRequestTabsStore.getState().tabs.at(-1)!;
    expect([consoleTab.kind, consoleTab.name, consoleTab.meta]).toEqual(['db-console', 'order_total DDL', { dsId: 'ds1', database: 'app' }]);
    expect(useDbConsoleStore.getState().getUnsaved(consoleTab.id)).toBe('CREATE FUNCTION order_total()');
  });

  it('shows a DDL failure with Retry, and details failures in the structure view only', async () => {
    useDbExplorerStore.getState().setExplorerSession('ds1', 'app', 's-app');
    native.db_object_details = () => {
      throw 'relation "public"."orders" not found';
    };
    let fail = true;
    native.db_object_ddl = () => {
      if (fail) throw 'permission denied';
      return 'CREATE TABLE x ();';
    };
    mount(orders);
    await screen.findByText('relation "public"."orders" not found');
    fireEvent.click(within(views()).getByRole('tab', { name: 'DDL' }));
    await screen.findByText('permission denied');
    expect((screen.getByRole('button', { name: 'Copy DDL' }) as HTMLButtonElement).disabled).toBe(true);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(((await screen.findByLabelText('DDL text')) as HTMLTextAreaElement).value).toBe('CREATE TABLE x ();');
    // Kept while the tab lives: back and forth asks nothing again.
    fireEvent.click(within(views()).getByRole('tab', { name: 'Structure' }));
    fireEvent.click(within(views()).getByRole('tab', { name: 'DDL' }));
    expect(calls.filter(([c]) => c === 'db_object_ddl')).toHaveLength(2);
  });

  it('shows the view it is asked for, again at each ask', async () => {
    useDbExplorerStore.getState().setExplorerSession('ds1', 'app', 's-app');
    const { rerender } = mount({ ...orders, showView: 'DDL', showViewAt: 1 });
    await screen.findByLabelText('DDL text');
    fireEvent.click(within(views()).getByRole('tab', { name: 'Structure' }));
    await screen.findByRole('table', { name: 'Columns' });
    rerender(<ObjectTabPanel tab={tab({ ...orders, showView: 'DDL', showViewAt: 2 })} updateTab={() => {}} />);
    await screen.findByLabelText('DDL text');
  });

  it('starts a view on its data when a data editor is there, read-only setting passed on', async () => {
    useDbExplorerStore.getState().setExplorerSession('ds1', 'app', 's-app');
    setObjectDataView((p) => <div data-testid="data-view">{`${p.tabId} ${p.sessionId} ${p.schema}.${p.name} ${p.kind} ${p.readOnly}`}</div>);
    mount({ ...orders, name: 'open_orders', kind: 'view' });
    expect((await screen.findByTestId('data-view')).textContent).toBe('t1 s-app public.open_orders view false');
    expect(within(views()).getAllByRole('tab').map((t) => t.textContent)).toEqual(['Data', 'Structure', 'DDL']);
  });

  it.each([
    [undefined, 'This object is no longer available.'],
    [{ ...orders, kind: 'index' }, 'This object is no longer available.'],
    [{ ...orders, dsId: 'gone' }, 'Data source not found.'],
  ])('says why it shows nothing: %o', (meta, text) => {
    mount(meta);
    expect(screen.getByText(text)).toBeTruthy();
    expect(calls).toEqual([]);
  });

  it('stays on "Reconnecting…" after a failed connection, and asks for a password where one is needed', async () => {
    native.db_session_open = () => {
      throw 'DB_PASSWORD_REQUIRED';
    };
    mount(orders);
    expect(screen.getByText('Connecting…')).toBeTruthy();
    await screen.findByRole('dialog', { name: 'Password for Local' });
    expect(screen.getByText('Reconnecting…')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(calls.filter(([c]) => c === 'db_session_open')).toHaveLength(1);
  });

  it('takes the row estimate from the tree when it holds the object', async () => {
    useDbExplorerStore.getState().setExplorerSession('ds1', 'app', 's-app');
    useDbExplorerStore.setState({
      childrenByNodeId: {
        g: [{ id: 'o', label: 'orders', type: 'object', dsId: 'ds1', accountId: 'acc', database: 'app', kind: 'table', objectRef: { schema: 'public', name: 'orders', kind: 'table', oid: 1 }, rowEstimate: 42, hasChildren: true }],
      },
    });
    mount(orders);
    await screen.findByRole('table', { name: 'Columns' });
    expect(screen.getByTestId('object-tab').textContent).toContain('· ~42 rows');
    expect(calls.some(([c]) => c === 'db_list_objects')).toBe(false);
  });
});
