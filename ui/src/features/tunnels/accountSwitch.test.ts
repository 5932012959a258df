import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { noteInitialAccount, switchToAccount, useAppAuthStore, type AppAccount } from '@/features/accounts';
import { defaultStatus } from './model';
import { register } from './register';
import { useTunnelRuntimeStore } from './tunnelRuntime';
import { useTunnelStore } from './useTunnelStore';
import type { TunnelDefinition } from './api';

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

describe('the saved tunnels read at a workspace load', () => {
  it('keep a tunnel made while the list was on its way, whose editor is open', async () => {
    const tunnel = (id: string, name: string) =>
      ({ id, accountId: 'acc-a', name, localHost: 'localhost', localPort: 3000, requestedSubdomain: '', subdomain: '', publicUrl: '', sortOrder: 0, createdAt: 0, updatedAt: 0 }) as TunnelDefinition;
    let answer: (list: unknown) => void = () => {};
    vi.mocked(invoke).mockReset();
    vi.mocked(invoke).mockImplementation(((cmd: string) => (cmd === 'tunnel_list' ? new Promise<unknown>((r) => (answer = r)) : Promise.resolve(null))) as typeof invoke);
    useTunnelStore.getState().reset();
    const loading = useTunnelStore.getState().loadForAccount('acc-a');
    const made = tunnel('new', 'New Tunnel');
    useTunnelStore.getState().addTunnel(made);
    // Read before the new one was written.
    answer([tunnel('old', 'Kept')]);
    await loading;
    expect(useTunnelStore.getState().tunnels.map((t) => t.name)).toEqual(['Kept', 'New Tunnel']);
    expect(useTunnelStore.getState().getTunnel('new')).toBe(made);
  });
});
