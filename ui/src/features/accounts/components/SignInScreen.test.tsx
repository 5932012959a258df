import { beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach } from 'vitest';

vi.mock('../api', () => ({
  accountsApi: {
    getAppAuthConfig: vi.fn(),
    openExternalUrl: vi.fn(async () => {}),
    saveTokens: vi.fn(async () => null),
    deleteTokens: vi.fn(async () => null),
  },
}));

import { accountsApi } from '../api';
import { useAppAuthStore } from '../useAppAuthStore';
import { useCompanySsoDialogStore } from '../useAccountDialogs';
import { SignInScreen } from './SignInScreen';

const api = vi.mocked(accountsApi);
const config = {
  auth_url: 'https://accounts.example/oauth/authorize',
  client_id: 'c',
  redirect_uri: 'https://site.example/auth-callback',
  scope: 's',
  deep_link_scheme: 'brevane',
  deep_link_auth_callback_path: 'auth-callback',
};
const acc = (id: string, extra: object = {}) => ({ id, accessToken: 't', serverBaseUrl: 'https://x', ...extra });

beforeEach(() => {
  useAppAuthStore.setState({ accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] });
  useCompanySsoDialogStore.setState({ open: false });
  api.getAppAuthConfig.mockResolvedValue(config);
});
afterEach(cleanup);

describe('SignInScreen', () => {
  it('first start asks to sign in and opens the browser on the authorization URL, then waits', async () => {
    render(<SignInScreen />);
    expect(screen.getByText('Sign in to Brevane')).toBeTruthy();
    expect(screen.getByText('An account is required to use Brevane.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('Waiting for the browser…');
    await waitFor(() => expect(api.openExternalUrl).toHaveBeenCalledTimes(1));
    expect(String(api.openExternalUrl.mock.calls[0][0])).toMatch(/^https:\/\/accounts\.example\/oauth\/authorize\?client_id=c&/);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(api.openExternalUrl).toHaveBeenCalledTimes(2));
  });

  it('says the session expired for an active account that must sign in again', () => {
    useAppAuthStore.setState({ accounts: [acc('a', { needsReauth: true })], activeAccountId: 'a' });
    render(<SignInScreen />);
    expect(screen.getByText('Session expired')).toBeTruthy();
    expect(screen.getByText('Sign in again to keep working.')).toBeTruthy();
  });

  it('lists saved accounts when none is active; choosing one makes it active', () => {
    useAppAuthStore.setState({ accounts: [acc('a', { email: 'a@x' }), acc('b')], activeAccountId: null });
    render(<SignInScreen />);
    expect(screen.getByText('Choose an account')).toBeTruthy();
    expect(screen.getByText('Account 2')).toBeTruthy();
    fireEvent.click(screen.getAllByText('a@x')[0]);
    expect(useAppAuthStore.getState().activeAccountId).toBe('a');
  });

  it('shows the browser error when the sign-in cannot start, and opens the company dialog', async () => {
    api.getAppAuthConfig.mockRejectedValueOnce('no config');
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText("Couldn't open the browser. Try again.");
    expect(screen.getByText('Sign in to Brevane')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with company SSO' }));
    expect(useCompanySsoDialogStore.getState().open).toBe(true);
    expect(screen.queryByText("Couldn't open the browser. Try again.")).toBeNull();
  });
});
