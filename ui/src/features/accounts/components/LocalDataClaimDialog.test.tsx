import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';

vi.mock('../api', () => ({ accountsApi: { reassignAccountData: vi.fn(async () => null) } }));
vi.mock('@/services/settingsService', () => ({ settingsService: { setSetting: vi.fn(async () => null) } }));
vi.mock('../accountSwitch', () => ({ switchToAccount: vi.fn(async () => {}) }));

import { accountsApi } from '../api';
import { useLocalDataClaimStore } from '../useAccountDialogs';
import { useAppAuthStore } from '../useAppAuthStore';
import { LocalDataClaimDialog } from './LocalDataClaimDialog';

const reassign = vi.mocked(accountsApi.reassignAccountData);
const acc = (id: string, email: string) => ({ id, email, accessToken: 't', serverBaseUrl: 'https://x' });

beforeEach(() => {
  reassign.mockClear();
  useAppAuthStore.setState({ accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] });
  useLocalDataClaimStore.setState({ open: false });
});
afterEach(cleanup);

// Mounted at the first start while signed out; the sign-in then opens it.
const signInAndAsk = () =>
  act(() => {
    useAppAuthStore.setState({ accounts: [acc('a', 'a@x'), acc('b', 'b@x')], activeAccountId: 'b' });
    useLocalDataClaimStore.getState().show();
  });

describe('the local data claim', () => {
  it('offers the account signed in when it asks, not whoever was signed in when the page started', async () => {
    render(<LocalDataClaimDialog />);
    signInAndAsk();
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(reassign).toHaveBeenCalledWith(null, 'b'));
  });

  it('keeps what the user picked, and asks afresh the next time', async () => {
    render(<LocalDataClaimDialog />);
    signInAndAsk();
    fireEvent.click(await screen.findByLabelText('Keep unattached (local only)'));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(useLocalDataClaimStore.getState().open).toBe(false));
    expect(reassign).not.toHaveBeenCalled();
    act(() => {
      useAppAuthStore.setState({ activeAccountId: 'a' });
      useLocalDataClaimStore.getState().show();
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(reassign).toHaveBeenCalledWith(null, 'a'));
  });
});
