import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import { ACCOUNT_ID, fakeProgram, seedAccount } from '@/testing/seed';
import { keepPage, stopStartedPages } from '@/testing/startedPages';

beforeEach(() => {
  localStorage.clear();
});

// Only a guard: on a loaded machine the steps of a full start-up take many seconds.
afterEach(stopStartedPages, 60000);

async function fresh() {
  // startUi runs once per page load; fresh modules stand for a fresh page.
  const m = await import('./startUi');
  keepPage(m);
  return m;
}

const newRoot = () => document.body.appendChild(document.createElement('div'));
const tabsKey = 'brevane-request-tabs_' + ACCOUNT_ID;

// The first drawing imports the whole component toolkit and the accounts area, which takes
// many seconds on a loaded machine.
const DRAWN = { timeout: 15000 };

describe('startUi', { timeout: 60000 }, () => {
  it('draws the workbench and reports frontend_ready exactly once inside the program', async () => {
    seedAccount();
    const p = fakeProgram();
    const root = newRoot();
    const { startUi } = await fresh();
    await Promise.all([startUi(root), startUi(root)]);
    await waitFor(() => expect(root.querySelector('[data-testid="app-ready"]')).not.toBeNull(), DRAWN);
    expect(p.calls('frontend_ready')).toHaveLength(1);
  });

  it('still draws when frontend_ready fails, and outside the program reports nothing', async () => {
    seedAccount();
    fakeProgram({ frontend_ready: () => Promise.reject('Command frontend_ready not found') });
    const root = newRoot();
    await (await fresh()).startUi(root);
    await waitFor(() => expect(root.textContent).toContain('Brevane'), DRAWN);
    delete window.__BREVANE__;
    vi.resetModules();
    // Outside the program there is no credential store: the saved record brings its token.
    seedAccount();
    const root2 = newRoot();
    await (await fresh()).startUi(root2);
    await waitFor(() => expect(root2.querySelector('[data-testid="app-ready"]')).not.toBeNull(), DRAWN);
  });

  it('shows the sign-in screen while no account is active', async () => {
    const root = newRoot();
    await (await fresh()).startUi(root);
    await waitFor(() => expect(root.querySelector('[data-testid="sign-in-screen"]')).not.toBeNull(), DRAWN);
    expect(root.textContent).toContain('Sign in to Brevane');
    expect(root.querySelector('[data-testid="app-ready"]')).toBeNull();
  });

  it("restores the account's tabs from the settings table, falling back to the legacy key", async () => {
    seedAccount();
    const stored = JSON.stringify({ state: { tabs: [{ id: 't1', name: 'From settings', kind: 'http' }], activeTabId: 't1' }, version: 1 });
    const p = fakeProgram({ get_settings: ({ key }) => (key === 'brevane-request-tabs' ? stored : null) });
    const root = newRoot();
    await (await fresh()).startUi(root);
    await waitFor(() => expect(root.textContent).toContain('From settings'), DRAWN);
    expect(p.calls('set_settings')).toContainEqual({ key: tabsKey, value: stored });
    expect(localStorage.getItem(tabsKey)).toContain('From settings');
  });

  it("keeps the page's own newer tabs over the settings copy, which lags behind by up to 2 s", async () => {
    seedAccount();
    const newer = JSON.stringify({ state: { tabs: [{ id: 't2', name: 'Opened just now', kind: 'http' }], activeTabId: 't2' }, version: 1 });
    localStorage.setItem(tabsKey, newer);
    const older = JSON.stringify({ state: { tabs: [], activeTabId: null }, version: 1 });
    fakeProgram({ get_settings: ({ key }) => (key === tabsKey ? older : null) });
    const root = newRoot();
    await (await fresh()).startUi(root);
    await waitFor(() => expect(root.textContent).toContain('Opened just now'), DRAWN);
  });

  it("asks for the account's tabs while the accounts still start, not after them", async () => {
    seedAccount();
    const stored = JSON.stringify({ state: { tabs: [{ id: 't1', name: 'Asked at once', kind: 'http' }], activeTabId: 't1' }, version: 1 });
    // The accounts' start answers only once the tabs were asked for: one after the other never draws.
    let tabsAsked!: () => void;
    const asked = new Promise<void>((r) => (tabsAsked = r));
    fakeProgram({
      app_auth_endpoints: () => asked.then(() => ({ server_url: 'https://team.example', identity_url: 'https://id.example' })),
      get_settings: ({ key }) => {
        if (key !== tabsKey) return null;
        tabsAsked();
        return stored;
      },
    });
    const root = newRoot();
    await (await fresh()).startUi(root);
    await waitFor(() => expect(root.textContent).toContain('Asked at once'), DRAWN);
  });

  it("restores an account's tabs only after its id moved, so the moved tabs are not taken for missing", async () => {
    seedAccount(ACCOUNT_ID, {}, [{ from: 'old-id', to: ACCOUNT_ID }]);
    localStorage.setItem('brevane-request-tabs_old-id', JSON.stringify({ state: { tabs: [{ id: 'm', name: 'Moved along', kind: 'http' }], activeTabId: 'm' }, version: 1 }));
    const older = JSON.stringify({ state: { tabs: [{ id: 's', name: 'Settings copy', kind: 'http' }], activeTabId: 's' }, version: 1 });
    fakeProgram({ get_settings: ({ key }) => (key === tabsKey ? older : null) });
    const root = newRoot();
    await (await fresh()).startUi(root);
    await waitFor(() => expect(root.textContent).toContain('Moved along'), DRAWN);
    expect(root.textContent).not.toContain('Settings copy');
  });

  it('draws after 2 s when the settings read hangs, and the late answer still reaches local storage', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    seedAccount();
    // Other start-up reads (the remembered workspace) hang as well; each gets the same late answer.
    const answers: ((v: string) => void)[] = [];
    let late: string | null = null;
    fakeProgram({ get_settings: () => (late === null ? new Promise((r) => answers.push(r)) : Promise.resolve(late)) });
    const root = newRoot();
    const started = (await fresh()).startUi(root);
    await vi.advanceTimersByTimeAsync(2000);
    await started;
    await waitFor(() => expect(root.querySelector('[data-testid="app-ready"]')).not.toBeNull(), DRAWN);
    late = JSON.stringify({ state: { tabs: [] }, version: 1 });
    for (const answer of answers) answer(late);
    await vi.waitFor(() => expect(localStorage.getItem(tabsKey)).toBe(JSON.stringify({ state: { tabs: [] }, version: 1 })));
  });

  it('applies pending account-id moves in order and keeps a failed one pending', async () => {
    seedAccount(ACCOUNT_ID, {}, [
      { from: 'a', to: 'b' },
      { from: 'x', to: 'y' },
      { from: 'b', to: 'c' },
    ]);
    localStorage.setItem('brevane-ui_a', 'A-layout');
    localStorage.setItem('brevane-ui_c', 'C-layout');
    localStorage.setItem('brevane-request-tabs_a', 'A-tabs');
    fakeProgram({ reassign_account_data: ({ from }) => (from === 'x' ? Promise.reject('nope') : null) });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await (await fresh()).startUi(newRoot());
    expect(localStorage.getItem('brevane-request-tabs_c')).toBe('A-tabs');
    // c already had a layout: b's stays where it is.
    expect(localStorage.getItem('brevane-ui_b')).toBe('A-layout');
    expect(localStorage.getItem('brevane-ui_c')).toBe('C-layout');
    const saved = JSON.parse(localStorage.getItem('brevane-app-auth')!);
    expect(saved.state.pendingAccountIdMigrations).toEqual([{ from: 'x', to: 'y' }]);
    expect(warn).toHaveBeenCalledWith('migrateAccountIds: failed to reassign x -> y', 'nope');
  });
});

describe('start-up chain', () => {
  it('logs a failing step with its name and runs the steps after it', async () => {
    const { runStartupChain, resetStartupChain } = await import('./startupChain');
    resetStartupChain();
    const ran: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await runStartupChain([
      { name: 'first', run: () => void ran.push('first') },
      { name: 'readSettings', run: async () => Promise.reject(new Error('settings read failed')) },
      { name: 'last', run: () => void ran.push('last') },
    ]);
    expect(ran).toEqual(['first', 'last']);
    expect(error).toHaveBeenCalledWith('Start-up step readSettings failed:', expect.any(Error));
  });
});

describe('header window buttons', () => {
  it('are shown inside the program and call the window operations; absent outside it', async () => {
    seedAccount();
    const p = fakeProgram();
    await (await import('@/features/accounts')).initAccounts();
    const { AppRoot } = await import('./AppRoot');
    const { unmount } = render(<AppRoot />);
    screen.getByLabelText('Minimize').click();
    screen.getByLabelText('Maximize').click();
    screen.getByLabelText('Close').click();
    await waitFor(() =>
      expect(p.invoke.mock.calls.map((c) => c[0]).filter((c) => c.startsWith('plugin:window|'))).toEqual([
        'plugin:window|minimize',
        'plugin:window|toggle_maximize',
        'plugin:window|close',
      ]),
    );
    unmount();
    delete window.__BREVANE__;
    render(<AppRoot />);
    expect(screen.queryByLabelText('Minimize')).toBeNull();
    expect(screen.getByRole('button', { name: /Home/ })).toBeTruthy();
    // The drawn root started the page's start-up steps: none goes on past the test.
    const chain = await import('./startupChain');
    chain.stopStartupChain();
    await chain.startupChainSettled();
  });
});
