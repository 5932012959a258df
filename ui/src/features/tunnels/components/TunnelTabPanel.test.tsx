import { Profiler } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn(async () => null) }));

import type { RequestTab } from '@/stores/requestTabs/tab';
import { defaultStatus } from '../model';
import { handleTunnelEvent, useTunnelRuntimeStore } from '../tunnelRuntime';
import { useTunnelStore } from '../useTunnelStore';
import { TunnelTabPanel } from './TunnelTabPanel';

afterEach(() => {
  cleanup();
  useTunnelRuntimeStore.getState().reset();
  useTunnelStore.getState().reset();
});

describe("a running tunnel's tab", () => {
  it('is not drawn again for the statistics of every second, only for what its header shows', () => {
    useTunnelStore.setState({
      tunnels: [{ id: 't1', accountId: '', name: 'Orders', localHost: '127.0.0.1', localPort: 3000, requestedSubdomain: '', subdomain: 'abc', publicUrl: '', sortOrder: 0, createdAt: 0, updatedAt: 0 }],
    });
    useTunnelRuntimeStore.setState({ statusByTunnelId: { t1: { ...defaultStatus(), status: 'online', subdomain: 'abc', publicUrl: 'http://abc.localhost:1/' } } });
    const commits = vi.fn();
    render(
      <Profiler id="tab" onRender={commits}>
        <TunnelTabPanel tab={{ id: 'tab1', meta: { tunnelId: 't1' } } as unknown as RequestTab} updateTab={() => {}} />
      </Profiler>,
    );
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
    commits.mockClear();
    for (let i = 1; i <= 3; i++)
      act(() => handleTunnelEvent({ tunnelId: 't1', ev: 'stats', payload: { requests: i * 100, failed: 0, bytesIn: i, bytesOut: i, wsOpened: 0, wsActive: 0, onlineSince: 1 } }));
    expect(useTunnelRuntimeStore.getState().statusByTunnelId.t1.requests).toBe(300);
    expect(commits).not.toHaveBeenCalled();
    act(() => handleTunnelEvent({ tunnelId: 't1', ev: 'status', payload: { ...defaultStatus(), status: 'reconnecting', message: 'relay went away' } }));
    expect(commits).toHaveBeenCalled();
    expect(screen.getByText('relay went away')).toBeTruthy();
  });
});
