import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

// The accounts area puts "Update required" in place of the workbench itself,
// from its register file, while the active account's server refuses this version.
vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { useCompatStore } from '@/services/teamServerCompat';
import { useWorkbenchStandIn } from '@/stores/workbench/standIns';
import { register } from './register';
import { useAppAuthStore } from './useAppAuthStore';

beforeEach(() => {
  useCompatStore.setState({ byAccount: {} });
  useAppAuthStore.setState({ accounts: [{ id: 'acc', accessToken: 't', serverBaseUrl: 'http://127.0.0.1:9' }], activeAccountId: 'acc' });
  register({ setStartupStep: () => {}, addToStartupStep: () => {} });
});
afterEach(cleanup);

const Face = () => useWorkbenchStandIn() ?? <p>workbench</p>;

describe('the update-required screen', () => {
  it('stands in for the workbench exactly while the active account is outdated', () => {
    const { rerender } = render(<Face />);
    expect(screen.getByText('workbench')).toBeTruthy();
    act(() => useCompatStore.getState().markClientOutdated('acc', { message: 'Too old', minVersion: '9.0.0' }));
    rerender(<Face />);
    expect(screen.getByRole('heading', { name: 'Update required' })).toBeTruthy();
    act(() => useAppAuthStore.setState({ activeAccountId: 'other' }));
    rerender(<Face />);
    expect(screen.getByText('workbench')).toBeTruthy();
  });
});
