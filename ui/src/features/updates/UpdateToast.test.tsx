import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { UpdateToast } from './UpdateToast';
import { initialUpdateState, useUpdateStore } from './useUpdateStore';

afterEach(() => {
  cleanup();
  useUpdateStore.setState({ ...initialUpdateState });
});

describe('the update notice after a failed update', () => {
  const reason =
    'this copy of Brevane (/opt/b/brevane) is not an installed release; updates install only into a copy installed from a release package';
  it.each([
    ['a failed install', null, 'Update failed'],
    ['a download that lost its connection', { attempt: 3, inMs: 4000 }, 'Download interrupted'],
  ])('%s says why, in the native side’s words', (_name, retry, title) => {
    useUpdateStore.setState({ status: 'error', version: '0.11.0', retry, error: reason });
    render(<UpdateToast />);
    const notice = screen.getByRole('status');
    expect(notice.textContent).toContain(title);
    expect(screen.getByTestId('update-error').textContent).toBe(reason);
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  it('without a reason shows the title alone', () => {
    useUpdateStore.setState({ status: 'error', version: '0.11.0', error: null });
    render(<UpdateToast />);
    expect(screen.getByRole('status').textContent).toContain('Update failed');
    expect(screen.queryByTestId('update-error')).toBeNull();
  });
});
