import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { noteInitialAccount, switchToAccount, useAppAuthStore, type AppAccount } from '@/features/accounts';
import { defaultStatus } from './model';
import { register } from './register';
import { useTunnelRuntimeStore } from './tunnelRuntime';

const account = (id: string) => ({ id, accessToken: `token-${id}` }) as unknown as AppAccount;
const online = { ...defaultStatus(), status: 'online' as const, publicUrl: 'http://a.localhost/' };

describe('an account switch and the running tunnels', () => {
  beforeEach(() => {
    vi.mocked(invoke).mockReset();
    useTunnelRuntimeStore.getState().reset();
  });

  it("stops the left account's running tunnels as that account, and goes on only once they stopped", async () => {
    register({ setStartupStep: () => {}, addToStartupStep: () => {} });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stops: { args: unknown; done: () => void }[] = [];
    vi.mocked(invoke).mockImplementation(((cmd: string, args: unknown) => {
      if (cmd === 'tunnel_stop') return new Promise<unknown>((done) => stops.push({ args, done: () => done({ ...defaultStatus() }) }));
      return Promise.resolve(null);
    }) as typeof invoke);
    useAppAuthStore.setState({ accounts: [account('acc-a'), account('acc-b')], activeAccountId: 'acc-a' });
    noteInitialAccount('acc-a');
    useTunnelRuntimeStore.setState({
      statusByTunnelId: { t1: online, t2: { ...online, status: 'connecting' }, idle: defaultStatus(), 'mock:m1': online },
    });

    // The switch runs once the active account has changed, as the page's subscription starts it.
    useAppAuthStore.setState({ activeAccountId: 'acc-b' });
    let switched = false;
    const switching = switchToAccount('acc-b').then(() => (switched = true));
    await vi.waitFor(() => expect(stops).toHaveLength(2));
    expect(stops.map((s) => s.args)).toEqual([
      { id: 't1', accountId: 'acc-a' },
      { id: 't2', accountId: 'acc-a' },
    ]);
    // Until the stops are answered the old account's statuses are still shown.
    await new Promise((r) => setTimeout(r, 0));
    expect(switched).toBe(false);
    expect(useTunnelRuntimeStore.getState().statusByTunnelId.t1).toBe(online);

    for (const s of stops) s.done();
    await switching;
    expect(useTunnelRuntimeStore.getState().statusByTunnelId).toEqual({});
  });
});
