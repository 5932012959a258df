import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';

// When the team server no longer serves this version of the program: what its
// discovery document or a 426 answer leaves in the compatibility store, and the
// screen that then covers the window.
vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { apiCall, ClientOutdatedError } from '@/services/teamServer';
import { useCompatStore } from '@/services/teamServerCompat';
import { UpdateRequiredScreen, serverInfoService, useAppAuthStore, useServerInfoStore } from '@/features/accounts';
import { registerSync } from './register';

const SERVER = 'http://127.0.0.1:9';
let answer: { status: number; body: unknown };

beforeEach(() => {
  localStorage.clear();
  useCompatStore.setState({ byAccount: {} });
  useServerInfoStore.setState({ byAccount: {}, appVersionByAccount: {} });
  useAppAuthStore.setState({ accounts: [{ id: 'acc', accessToken: 't', serverBaseUrl: SERVER }], activeAccountId: 'acc', pendingAccountIdMigrations: [] });
  vi.mocked(invoke).mockImplementation(async (cmd: string) => {
    if (cmd === 'plugin:app|version') return '1.4.0';
    if (cmd === 'app_diagnostics') return { os: 'linux', arch: 'x86_64' };
    if (cmd === 'http_request') return { status: answer.status, headers: {}, body: JSON.stringify(answer.body), isBase64: false };
    throw new Error(`no native side for ${cmd}`);
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  registerSync(() => {});
});
afterEach(cleanup);

const discovery = (desktopMin: string) => ({
  status: 200,
  body: { instance_name: 'Corp', protocol: { current: 2, min: 1 }, clients: { desktop: { min: desktopMin, download: 'https://get.example/brevane' } }, auth: { mode: 'external' } },
});

describe('an outdated client', () => {
  it.each([
    ['1.4.1', 'client_outdated'],
    ['v2.0.0-beta', 'client_outdated'],
    ['1.4.0', 'ok'],
    ['1.3.9', 'ok'],
  ])('a discovery minimum of %s against version 1.4.0 gives %s', async (min, state) => {
    answer = discovery(min);
    await serverInfoService.refresh('acc');
    expect(useCompatStore.getState().getState('acc')).toBe(state);
  });

  it('from the discovery document shows "Update required" with its minimum and download address, and "Switch account" leaves the account', async () => {
    answer = discovery('2.0.0');
    await serverInfoService.refresh('acc');
    render(<UpdateRequiredScreen />);
    expect(screen.getByRole('heading', { name: 'Update required' })).toBeTruthy();
    expect(screen.getByText('This client is no longer supported by this server; please update.')).toBeTruthy();
    expect(screen.getByTestId('update-required-min').textContent).toBe('v2.0.0');
    expect(screen.getByRole('button', { name: 'https://get.example/brevane' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Switch account' }));
    expect(useAppAuthStore.getState().activeAccountId).toBeNull();
  });

  it("from a 426 answer shows the server's message and minimum, and no address that is not a web address", async () => {
    answer = { status: 426, body: { message: 'Brevane 3.1 or newer is needed here', minVersion: '3.1.0', downloadUrl: 'javascript:alert(1)' } };
    await expect(apiCall('GET', '/api/me/overview')).rejects.toBeInstanceOf(ClientOutdatedError);
    expect(useCompatStore.getState().getState('acc')).toBe('client_outdated');
    render(<UpdateRequiredScreen />);
    expect(screen.getByText('Brevane 3.1 or newer is needed here')).toBeTruthy();
    expect(screen.getByTestId('update-required-min').textContent).toBe('v3.1.0');
    expect(screen.queryByText(/javascript:/)).toBeNull();
  });
});
