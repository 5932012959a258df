import { beforeEach, describe, expect, it, vi } from 'vitest';

// Only the native side is stood in for: the areas register as they do at start-up.
const calls: [string, Record<string, unknown>][] = [];
vi.mock('@/platform/invoke', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    if (cmd === 'refresh_app_token') return { access_token: 'fresh-token', expires_in: 600 };
    return null;
  }),
}));

import { registerWorkbenchKinds } from './registerKinds';
import { useAppAuthStore } from '@/features/accounts';
import { useMockRuntimeStore } from '@/features/mocks';
import { defaultTunnelStatus, useTunnelRuntimeStore } from '@/features/tunnels';

const share = (status: string) => ({ ...defaultTunnelStatus(), status });

describe('a refreshed account token', () => {
  beforeEach(() => {
    calls.length = 0;
    registerWorkbenchKinds();
    useAppAuthStore.setState({
      accounts: [{ id: 'acc', accessToken: 'old-token', refreshToken: 'r', serverBaseUrl: 'https://server.test' }],
      activeAccountId: 'acc',
      pendingAccountIdMigrations: [],
    });
  });

  it('reaches every live mock share and tunnel, and none that is stopped or failed', async () => {
    useMockRuntimeStore.setState({
      shareByMockId: { online: share('online'), connecting: share('reconnecting'), off: share('stopped'), broken: share('error') },
    } as never);
    useTunnelRuntimeStore.setState({ statusByTunnelId: { t1: share('online'), t2: share('stopped'), 'mock:online': share('online') } } as never);
    await useAppAuthStore.getState().refreshActiveToken();
    await vi.waitFor(() => expect(calls.filter(([c]) => c.endsWith('set_token'))).toHaveLength(3));
    const pushed = calls.filter(([c]) => c.endsWith('set_token')).map(([c, a]) => `${c} ${String(a.mockId ?? a.id)} ${String(a.accessToken)}`);
    expect(pushed.sort()).toEqual([
      'share_mock_set_token connecting fresh-token',
      'share_mock_set_token online fresh-token',
      'tunnel_set_token t1 fresh-token',
    ]);
  });
});
