import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count, horizontal }: { count: number; horizontal?: boolean }) => ({
    getTotalSize: () => count * 24,
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * 24, size: horizontal ? 140 : 24, key: index })),
    scrollToIndex: () => {},
    measure: () => {},
  }),
}));
vi.mock('@/components/codeEditor', () => ({
  CodeEditor: ({ value, onChange, ariaLabel }: { value: string; onChange?: (v: string) => void; ariaLabel?: string }) => (
    <textarea aria-label={ariaLabel} value={value} onChange={(e) => onChange?.(e.target.value)} />
  ),
}));

import { invoke } from '@/platform/invoke';
import { useAppAuthStore } from '@/features/accounts';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { newDataSource } from '../stores/newDataSource';
import { useDbConsoleStore } from '../stores/useDbConsoleStore';
import { useDbSessionStore } from '../service/useDbSessionStore';
import { SqlConsolePanel } from './SqlConsolePanel';

const ds = { ...newDataSource('acc', 0), id: 'ds1', name: 'Local' };
let native: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  localStorage.clear();
  useAppAuthStore.setState({ activeAccountId: 'acc' });
  useDataSourceStore.setState({ dataSources: [ds] });
  useDbConsoleStore.setState({ consoles: [], unsavedByTabId: {}, currentAccountId: 'acc' });
  useDbSessionStore.getState().reset();
  native = {
    db_session_open: () => ({ sessionId: 's1', dsId: 'ds1', database: 'app', purpose: { kind: 'console', consoleId: 't1' }, state: 'ready' }),
    db_list_schemas: () => [{ name: 'public', isSystem: false }],
    db_list_databases: () => ['app', 'other'],
    db_session_close: () => null,
  };
  vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const f = native[cmd];
    if (!f) throw new Error(`unexpected ${cmd}`);
    return f(args ?? {});
  });
});
afterEach(cleanup);

const tab = (extra: Partial<RequestTab> = {}) => ({ id: 't1', kind: 'db-console', name: 'New Console', meta: { dsId: 'ds1', database: 'app' }, ...extra }) as RequestTab;
const mount = (t = tab(), updateTab = vi.fn()) => ({ updateTab, ...render(<SqlConsolePanel tab={t} updateTab={updateTab} />) });
const runButton = () => screen.getByRole('button', { name: 'Execute statement (Ctrl+Enter)' }) as HTMLButtonElement;
const connected = () => waitFor(() => expect(runButton().disabled).toBe(false));

describe('SqlConsolePanel', () => {
  it('runs all statements and shows a tab per outcome, stopping at the failing one', async () => {
    native.db_execute = ({ args }) => {
      expect((args as { stmts: string[] }).stmts).toEqual(['select 1', 'select * from nope', 'select 3']);
      return [
        { kind: 'rows', resultId: 'r1', columns: [{ name: '?column?', typeOid: 23, typeName: 'int4', tableOid: null, columnAttnum: null }], rows: [[1]], hasMore: false, totalFetched: 1, capped: false },
        { kind: 'error', error: { sqlstate: '42P01', message: 'relation "nope" does not exist', detail: null, hint: null, position: 15 } },
      ];
    };
    mount();
    await connected();
    fireEvent.change(screen.getByRole('textbox', { name: 'SQL editor' }), { target: { value: 'select 1;\nselect * from nope;\nselect 3;' } });
    fireEvent.click(screen.getByRole('button', { name: 'More execute options' }));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: /Execute all/ })));
    const tabs = within(screen.getByTestId('console-results')).getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Result 1 · 1 row', '2: Error', 'Output (2)']);
    expect(screen.getByTestId('console-status').textContent).toMatch(/last run: [0-9,]+ ms/);
    fireEvent.click(tabs[1]);
    expect(screen.getByTestId('console-error').textContent).toContain('[42P01] relation "nope" does not exist');
  });

  it('shows why the session did not open and keeps the session controls off', async () => {
    native.db_session_open = () => Promise.reject('DB_PASSWORD_REQUIRED');
    mount();
    expect(await screen.findByTestId('console-connect-error')).toHaveProperty('textContent', 'DB_PASSWORD_REQUIRED');
    expect(runButton().disabled).toBe(true);
  });

  it('asks a name for a console still called "New Console" and saves it as "New console" when the prompt is cancelled', async () => {
    native.db_console_save = ({ args }) => ({ ...(args as object), sortOrder: 0, createdAt: 1, updatedAt: 1 });
    const prompt = vi.fn(() => null);
    window.prompt = prompt;
    const { updateTab } = mount();
    await connected();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save console (Ctrl+S)' })));
    expect(prompt).toHaveBeenCalledWith('Console name', 'New console');
    expect(updateTab).toHaveBeenCalledWith('t1', expect.objectContaining({ name: 'New console', meta: expect.objectContaining({ consoleId: expect.any(String) }) }));
  });

  it('appends a picked history entry to the text', async () => {
    native.db_history_list = () => [{ id: 'h', dsId: 'ds1', accountId: 'acc', database: 'app', consoleId: null, query: 'select 1', executedAt: 0, durationMs: 3, status: 'ok', rowsAffected: null, error: null }];
    mount();
    await connected();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'History' })));
    fireEvent.click(await screen.findByText('select 1'));
    expect((screen.getByRole('textbox', { name: 'SQL editor' }) as HTMLTextAreaElement).value).toBe('-- New console\n\nselect 1;');
  });
});
