import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn(async (cmd: string, args: { args?: object }) => (cmd === 'db_ds_save' ? args.args : null)) }));

import { invoke } from '@/platform/invoke';
import { useAppAuthStore } from '@/features/accounts';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { newDataSource } from '../stores/newDataSource';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { useDbConsoleStore } from '../stores/useDbConsoleStore';
import { DatabaseSidebar } from './DatabaseSidebar';

beforeEach(() => {
  useAppAuthStore.setState({ activeAccountId: 'acc' });
  useDataSourceStore.setState({ dataSources: [] });
  useDbConsoleStore.setState({ consoles: [{ id: 'c1', dsId: 'ds1', accountId: 'acc', database: 'app', searchPath: 'public', name: 'Reports', content: 'select 1', sortOrder: 0, createdAt: 0, updatedAt: 0 }] });
});
afterEach(cleanup);

describe('DatabaseSidebar', () => {
  it('adds a data source, saved at once, and opens its editor', async () => {
    render(<DatabaseSidebar />);
    expect(screen.getByText('No data sources yet. Use the + above.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'New data source' })));
    expect(useDataSourceStore.getState().dataSources).toHaveLength(1);
    expect(vi.mocked(invoke).mock.calls[0][0]).toBe('db_ds_save');
    expect(screen.getByRole('heading', { name: 'New Data Source' })).toBeTruthy();
  });

  it('opens a new console and a saved one from a data source', () => {
    useDataSourceStore.setState({ dataSources: [{ ...newDataSource('acc', 0), id: 'ds1', name: 'Local', config: { ...newDataSource('acc', 0).config, database: 'app' } }] });
    render(<DatabaseSidebar />);
    fireEvent.click(screen.getByRole('treeitem', { name: 'Local' }));
    fireEvent.click(screen.getByRole('button', { name: 'New console' }));
    fireEvent.click(screen.getByRole('treeitem', { name: 'Reports' }));
    const tabs = useRequestTabsStore.getState().tabs.filter((t) => t.kind === 'db-console');
    expect(tabs.map((t) => [t.name, t.meta])).toEqual([
      ['New Console', { dsId: 'ds1', database: 'app' }],
      ['Reports', { dsId: 'ds1', database: 'app', consoleId: 'c1', searchPath: 'public' }],
    ]);
  });
});
