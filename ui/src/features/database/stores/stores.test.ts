import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { newDataSource } from './newDataSource';
import { useDataSourceStore } from './useDataSourceStore';
import { DRAFTS_PREFIX, useDbConsoleStore } from './useDbConsoleStore';

beforeEach(() => {
  vi.mocked(invoke).mockReset();
  localStorage.clear();
  useDataSourceStore.getState().reset();
});
afterEach(() => vi.useRealTimers());

describe('data sources', () => {
  it('saves a new one at once, and an update that fails is not kept as saved', async () => {
    vi.mocked(invoke).mockRejectedValue('disk full');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ds = newDataSource('acc', 0);
    useDataSourceStore.getState().addDataSource(ds);
    expect(vi.mocked(invoke).mock.calls[0]).toEqual([
      'db_ds_save',
      { args: { id: ds.id, accountId: 'acc', name: 'New Data Source', folder: '', color: null, config: ds.config, passwordMode: 'keychain', sortOrder: 0 } },
    ]);
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith('Failed to persist data source:', 'disk full'));
    await expect(useDataSourceStore.getState().updateDataSource(ds.id, { name: 'Prod' })).rejects.toBe('disk full');
    expect(useDataSourceStore.getState().getDataSource(ds.id)?.name).toBe('New Data Source');
    warn.mockRestore();
  });

  it('keeps what was added, edited or removed here while the list was on its way', async () => {
    const stored = (name: string, sortOrder: number) => ({ ...newDataSource('acc', sortOrder), name });
    const [a, b, c] = [stored('A', 0), stored('B', 1), stored('C', 2)];
    vi.mocked(invoke).mockResolvedValueOnce([a, b, c]);
    await useDataSourceStore.getState().loadForAccount('acc');
    // The next list is asked for (a workspace load at start-up) and answers late.
    let answer: (list: unknown) => void = () => {};
    vi.mocked(invoke).mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const loading = useDataSourceStore.getState().loadForAccount('acc');
    vi.mocked(invoke).mockResolvedValue(null);
    const added = newDataSource('acc', 3);
    useDataSourceStore.getState().addDataSource(added);
    void useDataSourceStore.getState().removeDataSource(b.id);
    useDataSourceStore.setState((s) => ({ dataSources: s.dataSources.map((d) => (d.id === c.id ? { ...d, name: 'C here' } : d)) }));
    // The list as the native side read it before any of that was written; one more came from elsewhere.
    const other = stored('Elsewhere', 4);
    answer([{ ...a, name: 'A there' }, b, c, other]);
    await loading;
    expect(useDataSourceStore.getState().dataSources.map((d) => d.name)).toEqual(['A there', 'C here', 'Elsewhere', 'New Data Source']);
    expect(useDataSourceStore.getState().getDataSource(added.id)).toBe(added);
  });

  it('starts with the seventeen default settings', () => {
    expect(Object.keys(newDataSource('a', 3).config)).toHaveLength(17);
    expect(newDataSource('a', 3)).toMatchObject({ sortOrder: 3, passwordMode: 'keychain', config: { host: 'localhost', port: 5432, sslMode: 'prefer', connectTimeoutSec: 10 } });
  });
});

describe('saved consoles', () => {
  const saved = { id: 'c1', dsId: 'ds', accountId: 'acc', database: null, searchPath: null, name: 'b', content: 'SELECT 1', sortOrder: 0, createdAt: 1, updatedAt: 1 };

  it('keeps what the native side answers, and a console whose delete was refused', async () => {
    vi.mocked(invoke).mockResolvedValueOnce([saved]);
    await useDbConsoleStore.getState().loadForAccount('acc');
    expect(vi.mocked(invoke)).toHaveBeenLastCalledWith('db_console_list', { accountId: 'acc', dsId: null });
    vi.mocked(invoke).mockResolvedValueOnce({ ...saved, name: 'renamed', updatedAt: 2 });
    await useDbConsoleStore.getState().save({ id: 'c1', dsId: 'ds', accountId: 'acc', name: 'renamed', content: 'SELECT 1' });
    expect(useDbConsoleStore.getState().getConsole('c1')).toMatchObject({ name: 'renamed', updatedAt: 2 });
    vi.mocked(invoke).mockRejectedValueOnce('data source not found in this account');
    await expect(useDbConsoleStore.getState().remove('c1', 'other')).rejects.toBe('data source not found in this account');
    expect(useDbConsoleStore.getState().getConsole('c1')).toBeDefined();
    vi.mocked(invoke).mockResolvedValueOnce(null);
    await useDbConsoleStore.getState().remove('c1', 'acc');
    expect(vi.mocked(invoke)).toHaveBeenLastCalledWith('db_console_delete', { id: 'c1', accountId: 'acc' });
    expect(useDbConsoleStore.getState().getConsole('c1')).toBeUndefined();
    useDbConsoleStore.getState().reset();
  });
});

describe('console drafts', () => {
  it('writes a burst of edits once, half a second after the last, and a clear at once', async () => {
    vi.useFakeTimers();
    vi.mocked(invoke).mockResolvedValue([]);
    await useDbConsoleStore.getState().loadForAccount('acc');
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    for (const t of ['s', 'se', 'sel']) useDbConsoleStore.getState().setUnsaved('tab-1', t);
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(500);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(DRAFTS_PREFIX + 'acc')!)).toEqual({ 'tab-1': 'sel' });
    useDbConsoleStore.getState().setUnsaved('tab-1', 'select');
    useDbConsoleStore.getState().clearUnsaved('tab-1');
    expect(localStorage.getItem(DRAFTS_PREFIX + 'acc')).toBeNull();
    setItem.mockRestore();
  });

  it('reads back only text drafts, and nothing from a broken entry', async () => {
    vi.mocked(invoke).mockResolvedValue([]);
    localStorage.setItem(DRAFTS_PREFIX + 'acc', JSON.stringify({ a: 'select 1', b: 7 }));
    await useDbConsoleStore.getState().loadForAccount('acc');
    expect(useDbConsoleStore.getState().unsavedByTabId).toEqual({ a: 'select 1' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(DRAFTS_PREFIX + 'other', '{oops');
    await useDbConsoleStore.getState().loadForAccount('other');
    expect(useDbConsoleStore.getState().unsavedByTabId).toEqual({});
    expect(warn).toHaveBeenCalledWith('Failed to load unsaved console drafts from localStorage:', expect.anything());
    warn.mockRestore();
  });
});
