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
import { useNotificationStore } from '@/stores/useNotificationStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { register } from '../register';
import { SqlConsolePanel } from './SqlConsolePanel';
import { EXPLAIN_SAVEPOINT } from './explainAnalyze';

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
const calls = () => vi.mocked(invoke).mock.calls.map(([cmd, args]) => [cmd, (args as { args?: { stmts?: string[] }; mode?: string })?.args?.stmts ?? (args as { mode?: string })?.mode ?? null]);
const session = (extra: Record<string, unknown>) => act(() => useDbSessionStore.getState().applyStatus({ sessionId: 's1', dsId: 'ds1', database: 'app', state: 'ready', error: null, ...extra }));
const statusDot = () => screen.getByTestId('console-status').querySelector('[data-state]')!.getAttribute('data-state');
const planRows = (...lines: string[]) => [{ kind: 'rows', resultId: 'p', columns: [{ name: 'QUERY PLAN', typeOid: 25, typeName: 'text', tableOid: null, columnAttnum: null }], rows: lines.map((l) => [l]), hasMore: false, totalFetched: lines.length, capped: false }];
const command = (tag: string) => ({ kind: 'command', tag, rowsAffected: null });
const sqlError = (message: string) => ({ kind: 'error', error: { sqlstate: '42P01', message, detail: null, hint: null, position: null } });
async function explainAnalyze(text: string) {
  fireEvent.change(screen.getByRole('textbox', { name: 'SQL editor' }), { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'More execute options' }));
  fireEvent.click(screen.getByRole('menuitem', { name: 'Explain analyze…' }));
  const dialog = await screen.findByRole('dialog', { name: 'Explain analyze' });
  return { dialog, run: () => act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Run' }))) };
}
async function manualWithTransaction() {
  native.db_tx_set_mode = () => null;
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Manual' })));
  session({ txState: 'active' });
}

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

  it('keeps the pages fetched for a result when another tab was shown, and labels it by all its rows', async () => {
    const col = [{ name: 'n', typeOid: 23, typeName: 'int4', tableOid: null, columnAttnum: null }];
    native.db_execute = () => [{ kind: 'rows', resultId: 'r1', columns: col, rows: [[1], [2]], hasMore: true, totalFetched: 3, capped: false }];
    native.db_fetch_more = ({ resultId, n }) => (expect([resultId, n]).toEqual(['r1', 500]), { rows: [[3]], hasMore: false });
    mount();
    await connected();
    fireEvent.change(screen.getByRole('textbox', { name: 'SQL editor' }), { target: { value: 'select n from t' } });
    await act(async () => fireEvent.click(runButton()));
    const results = within(screen.getByTestId('console-results'));
    // Every row is drawn here, so the grid asks for the next page at once.
    await waitFor(() => expect(results.getAllByRole('tab')[0].textContent).toBe('Result 1 · 3 rows'));
    fireEvent.click(results.getByRole('tab', { name: /^Output/ }));
    fireEvent.click(results.getByRole('tab', { name: 'Result 1 · 3 rows' }));
    expect(screen.getAllByRole('row').map((r) => r.textContent)).toEqual(['11', '22', '33']);
  });

  it('closes the result a run replaces before the statement while the program still reads it on, after it otherwise', async () => {
    const col = [{ name: 'n', typeOid: 23, typeName: 'int4', tableOid: null, columnAttnum: null }];
    let n = 0;
    native.db_execute = () => [{ kind: 'rows', resultId: `r${++n}`, columns: col, rows: [[n]], hasMore: true, totalFetched: 1, capped: false }];
    native.db_close_result = () => null;
    native.db_fetch_more = () => ({ rows: [], hasMore: false, totalFetched: 1, capped: false });
    mount();
    await connected();
    fireEvent.change(screen.getByRole('textbox', { name: 'SQL editor' }), { target: { value: 'select n from big' } });
    await act(async () => fireEvent.click(runButton()));
    const closes = () => vi.mocked(invoke).mock.calls.filter(([c]) => c === 'db_close_result' || c === 'db_execute').map(([c, a]) => (c === 'db_execute' ? c : `close ${(a as { resultId: string }).resultId}`));
    // The result is read on to its cap in the program's own transaction.
    session({ txState: 'active' });
    vi.mocked(invoke).mockClear();
    await act(async () => fireEvent.click(runButton()));
    await waitFor(() => expect(closes()).toEqual(['close r1', 'db_execute']));
    // Read to its cap (idle again): the replaced result is let go once the answer came, as before.
    session({ txState: 'idle' });
    vi.mocked(invoke).mockClear();
    await act(async () => fireEvent.click(runButton()));
    await waitFor(() => expect(closes()).toEqual(['db_execute', 'close r2']));
  });

  it('runs EXPLAIN ANALYZE in auto mode in a transaction of its own that it rolls back, and says so', async () => {
    native.db_tx_set_mode = () => null;
    native.db_tx_rollback = () => null;
    native.db_execute = () => planRows('Result  (cost=0.00..0.26 rows=1 width=4) (actual time=0.010..0.011 rows=1 loops=1)');
    mount();
    await connected();
    const { dialog, run } = await explainAnalyze('select writes_a_row();');
    expect(dialog.textContent).toContain('rolled back afterwards');
    expect(dialog.textContent).not.toMatch(/Postgres rolls back/);
    vi.mocked(invoke).mockClear();
    await run();
    expect(calls()).toEqual([
      ['db_tx_set_mode', 'manual'],
      ['db_execute', ['EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) select writes_a_row()']],
      ['db_tx_rollback', null],
      ['db_tx_set_mode', 'auto'],
    ]);
    expect(screen.getByTestId('console-plan').textContent).toContain('actual time=0.010..0.011');
    expect(screen.getByRole('button', { name: 'Auto' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('keeps an open manual transaction: EXPLAIN ANALYZE goes back to a savepoint, also when it fails', async () => {
    mount();
    await connected();
    await manualWithTransaction();
    const lists: string[][] = [];
    native.db_execute = ({ args }) => {
      const stmts = (args as { stmts: string[] }).stmts;
      lists.push(stmts);
      return lists.length === 1 ? [command('SAVEPOINT'), ...planRows('Result'), command('ROLLBACK'), command('RELEASE')] : lists.length === 2 ? [command('SAVEPOINT'), sqlError('relation "nope" does not exist')] : [command('ROLLBACK'), command('RELEASE')];
    };
    await (await explainAnalyze('select * from t')).run();
    await (await explainAnalyze('select * from nope')).run();
    const sp = `SAVEPOINT ${EXPLAIN_SAVEPOINT}`;
    const back = [`ROLLBACK TO SAVEPOINT ${EXPLAIN_SAVEPOINT}`, `RELEASE SAVEPOINT ${EXPLAIN_SAVEPOINT}`];
    expect(lists).toEqual([[sp, 'EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) select * from t', ...back], [sp, 'EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) select * from nope', ...back], back]);
    // Only the EXPLAIN's own outcome is shown, not the savepoint steps.
    expect(within(screen.getByTestId('console-results')).getAllByRole('tab').map((t) => t.textContent)).toEqual(['1: Error', 'Output (2)']);
    expect(screen.getByTestId('console-error').textContent).toContain('relation "nope" does not exist');
  });

  it('wraps EXPLAIN ANALYZE in BEGIN and ROLLBACK in manual mode without a transaction; a statement that may write is refused', async () => {
    native.db_execute = () => [command('BEGIN'), ...planRows('Result'), command('ROLLBACK')];
    mount();
    await connected();
    native.db_tx_set_mode = () => null;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Manual' })));
    vi.mocked(invoke).mockClear();
    await (await explainAnalyze('select 1')).run();
    expect(calls()).toEqual([['db_execute', ['BEGIN', 'EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) select 1', 'ROLLBACK']]]);
    const { dialog } = await explainAnalyze('delete from t');
    expect(within(dialog).getByRole('button', { name: 'Run' })).toHaveProperty('disabled', true);
  });

  it('shows a failed commit in the output log and a notification, and tells the session its transaction is over', async () => {
    mount();
    await connected();
    await manualWithTransaction();
    native.db_tx_commit = () => Promise.reject('the transaction had failed and was rolled back by the server: nothing was committed');
    native.db_tx_rollback = () => null;
    vi.mocked(invoke).mockClear();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Commit' })));
    expect(calls().map(([c]) => c)).toEqual(['db_tx_commit', 'db_tx_rollback']);
    expect(useNotificationStore.getState().notification).toMatchObject({ severity: 'error', message: 'Commit failed: the transaction had failed and was rolled back by the server: nothing was committed' });
    fireEvent.click(within(screen.getByTestId('console-results')).getByRole('tab', { name: 'Output (1)' }));
    expect(screen.getByTestId('console-output').textContent).toMatch(/COMMIT — ERROR the transaction had failed/);
  });

  it('does not switch the database when "Commit & switch" fails to commit', async () => {
    native.db_tx_commit = () => Promise.reject('DB_SESSION_LOST');
    const { updateTab } = mount();
    await connected();
    await manualWithTransaction();
    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Switch database (re-targets this console)' }));
    fireEvent.click(await screen.findByRole('option', { name: 'other' }));
    await act(async () => fireEvent.click(within(await screen.findByRole('dialog', { name: 'Switch database' })).getByRole('button', { name: 'Commit & switch' })));
    expect(updateTab).not.toHaveBeenCalled();
    expect(useNotificationStore.getState().notification?.message).toBe('Commit failed: DB_SESSION_LOST');
  });

  it('shows a lost session as disconnected, whatever is said of it later, and reconnects on a new session', async () => {
    mount();
    await connected();
    expect(statusDot()).toBe('ready');
    session({ state: 'broken', error: 'DB_SESSION_LOST' });
    expect(statusDot()).toBe('disconnected');
    expect(runButton().disabled).toBe(true);
    // A console session never comes back by itself.
    session({ state: 'ready' });
    expect(statusDot()).toBe('disconnected');
    native.db_session_open = () => ({ sessionId: 's2', dsId: 'ds1', database: 'app', purpose: { kind: 'console', consoleId: 't1' }, state: 'ready' });
    vi.mocked(invoke).mockClear();
    await act(async () => fireEvent.click(within(screen.getByTestId('console-disconnected')).getByRole('button', { name: 'Reconnect' })));
    await connected();
    expect(statusDot()).toBe('ready');
    expect(screen.queryByTestId('console-disconnected')).toBeNull();
    expect(calls().filter(([c]) => c === 'db_session_close' || c === 'db_session_open').map(([c]) => c)).toEqual(['db_session_close', 'db_session_open']);
  });

  it('takes a session the native side no longer knows as lost', async () => {
    native.db_execute = () => Promise.reject('session not found');
    mount();
    await connected();
    fireEvent.change(screen.getByRole('textbox', { name: 'SQL editor' }), { target: { value: 'select 1' } });
    await act(async () => fireEvent.click(runButton()));
    expect(statusDot()).toBe('disconnected');
    expect(screen.getByTestId('console-disconnected').textContent).toContain('Reconnect');
  });
});

describe('the close guard of console tabs', () => {
  it('asks about the open transaction of a live session only, and passes the commit failure on', async () => {
    registerBuiltinTabKinds();
    register({ setStartupStep: () => {}, addToStartupStep: () => {} });
    useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
    const id = useRequestTabsStore.getState().openTab({ kind: 'db-console', name: 'Reports', meta: { dsId: 'ds1', database: 'app' } });
    const t = useRequestTabsStore.getState().tabs.find((x) => x.id === id)!;
    native.db_session_open = () => ({ sessionId: 's1', dsId: 'ds1', database: 'app', purpose: { kind: 'console', consoleId: id }, state: 'ready' });
    native.db_tx_commit = () => Promise.reject('could not serialize access due to concurrent update');
    native.db_tx_rollback = () => null;
    render(<SqlConsolePanel tab={t} updateTab={vi.fn()} />);
    await connected();
    session({ txState: 'active' });
    // Active after a plain run in auto mode: the program reads the result on; nothing of the user's to commit.
    expect(workbenchHooks.consoleSession(t)).toEqual({ sessionId: 's1', txState: 'active', userTx: false });
    native.db_execute = ({ args }) => (args as { stmts: string[] }).stmts.map(() => ({ kind: 'command', tag: 'BEGIN', rowsAffected: null }));
    fireEvent.change(screen.getByRole('textbox', { name: 'SQL editor' }), { target: { value: 'begin' } });
    await act(async () => fireEvent.click(runButton()));
    await waitFor(() => expect(workbenchHooks.consoleSession(t)).toEqual({ sessionId: 's1', txState: 'active', userTx: true }));
    vi.mocked(invoke).mockClear();
    await expect(workbenchHooks.commitConsole('s1')).rejects.toBe('could not serialize access due to concurrent update');
    expect(calls().map(([c]) => c)).toEqual(['db_tx_commit', 'db_tx_rollback']);
    // A lost session's transaction is gone with its connection: nothing to ask.
    session({ state: 'broken', error: 'DB_SESSION_LOST' });
    expect(workbenchHooks.consoleSession(t)).toBeNull();
  });
});
