import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNT_ID, fakeProgram, seedAccount } from '@/testing/seed';

/** An answer the test gives when it chooses. */
function held<T>() {
  let give!: (v: T) => void;
  const answer = new Promise<T>((r) => (give = r));
  return { answer, give };
}

const ADDRESSES = { server_url: 'https://program.example/', identity_url: 'https://id.program.example' };
const FROM_KEYRING = { accessToken: 'from-keyring', refreshToken: null };
// The page start awaits this at once; on a loaded machine the first import of the area is slow.
const SOON = { timeout: 15000 };

async function fresh() {
  // The start runs once per page: fresh modules stand for a fresh page.
  return await import('./accountsStartup');
}

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});

afterEach(() => {
  delete window.__BREVANE__;
});

describe('the accounts start', { timeout: 60000 }, () => {
  it("asks for a current record's tokens and the workspace dedupe while the service addresses are on their way", async () => {
    seedAccount(ACCOUNT_ID, { accessToken: '' });
    const addresses = held<typeof ADDRESSES>();
    const p = fakeProgram({ app_auth_endpoints: () => addresses.answer, app_auth_load_tokens: () => FROM_KEYRING });
    const { initAccounts } = await fresh();
    const started = initAccounts();
    await vi.waitFor(() => {
      expect(p.calls('app_auth_load_tokens')).toEqual([{ accountId: ACCOUNT_ID }]);
      expect(p.calls('dedupe_workspaces')).toHaveLength(1);
    }, SOON);
    addresses.give(ADDRESSES);
    await started;
    const { useAppAuthStore } = await import('./useAppAuthStore');
    const { defaultServerAddress } = await import('./model/constants');
    expect(useAppAuthStore.getState().accounts.map((a) => a.accessToken)).toEqual(['from-keyring']);
    expect(defaultServerAddress()).toBe('https://program.example');
  });

  it("migrates an older record with the program's server address, not the built-in one", async () => {
    // Before version 2 an account named no server: the migration gives it the default one.
    localStorage.setItem(
      'brevane-app-auth',
      JSON.stringify({ state: { accounts: [{ id: ACCOUNT_ID, email: 'user@example.com', name: 'Test User' }], activeAccountId: ACCOUNT_ID }, version: 1 }),
    );
    fakeProgram({ app_auth_endpoints: () => ADDRESSES, app_auth_load_tokens: () => FROM_KEYRING });
    const { initAccounts } = await fresh();
    await initAccounts();
    const { useAppAuthStore } = await import('./useAppAuthStore');
    const [account] = useAppAuthStore.getState().accounts;
    expect(account?.serverBaseUrl).toBe('https://program.example');
  });

  it('merges duplicate workspaces only once the pending id moves are done', async () => {
    seedAccount('user-2@team.example', { accessToken: '' }, [{ from: ACCOUNT_ID, to: 'user-2@team.example' }]);
    const p = fakeProgram({
      app_auth_endpoints: () => ADDRESSES,
      app_auth_load_tokens: () => FROM_KEYRING,
      reassign_account_data: () => ({ moved: 0 }),
    });
    const { initAccounts } = await fresh();
    await initAccounts();
    const asked = p.invoke.mock.calls.map((c) => c[0]);
    expect(asked.indexOf('reassign_account_data')).toBeGreaterThan(-1);
    expect(asked.indexOf('dedupe_workspaces')).toBeGreaterThan(asked.indexOf('reassign_account_data'));
  });
});
