import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn(async (cmd: string, args: { args?: object }) => (cmd === 'db_ds_save' ? args.args : null)) }));

import { invoke } from '@/platform/invoke';
import { useAppAuthStore } from '@/features/accounts';
import { newDataSource } from '../stores/newDataSource';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { DatabaseSidebar } from './DatabaseSidebar';
import { setDatabaseTree, type DatabaseTreeProps } from './treeSlot';

beforeEach(() => {
  useAppAuthStore.setState({ activeAccountId: 'acc' });
  useDataSourceStore.setState({ dataSources: [] });
});
afterEach(() => {
  cleanup();
  setDatabaseTree(null);
});

describe('DatabaseSidebar', () => {
  it('adds a data source, saved at once, and opens its editor', async () => {
    render(<DatabaseSidebar />);
    expect(screen.getByText('No data sources yet. Use the + above.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'New data source' })));
    expect(useDataSourceStore.getState().dataSources).toHaveLength(1);
    expect(vi.mocked(invoke).mock.calls[0][0]).toBe('db_ds_save');
    expect(screen.getByRole('heading', { name: 'New Data Source' })).toBeTruthy();
  });

  it('draws the data sources with the tree it was given, which opens their properties', () => {
    const seen: DatabaseTreeProps[] = [];
    setDatabaseTree((props) => {
      seen.push(props);
      return <button onClick={() => props.onOpen('ds1')}>{props.dataSources.map((d) => d.name).join(',')}</button>;
    });
    useDataSourceStore.setState({ dataSources: [{ ...newDataSource('acc', 0), id: 'ds1', name: 'Local' }] });
    render(<DatabaseSidebar />);
    expect(seen.at(-1)?.activeDataSourceId).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Local' }));
    expect(screen.getByRole('heading', { name: 'Local' })).toBeTruthy();
    expect(seen.at(-1)?.activeDataSourceId).toBe('ds1');
  });
});
