import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { SettingsUpdateLine, UpdateDot } from './SettingsUpdateLine';
import { initialUpdateState, useUpdateStore, type UpdateStatus } from './useUpdateStore';

afterEach(() => {
  cleanup();
  useUpdateStore.setState({ ...initialUpdateState });
});

describe('the settings menu’s update line', () => {
  const cases: [UpdateStatus, boolean][] = [
    ['idle', false],
    ['checking', false],
    ['available', true],
    ['downloading', true],
    ['saving', true],
    ['installing', true],
    ['error', false],
  ];
  it.each(cases)('status %s: dot and "Update" shown = %s', (status, shown) => {
    useUpdateStore.setState({ status, version: '0.11.0', currentVersion: '0.10.0' });
    render(
      <>
        <UpdateDot>
          <span>gear</span>
        </UpdateDot>
        <SettingsUpdateLine fallbackVersion="0.0.0" onAction={() => {}} />
      </>,
    );
    expect(screen.queryByTestId('update-dot') !== null).toBe(shown);
    expect(screen.queryByRole('button', { name: 'Update' }) !== null).toBe(shown);
    expect(screen.getByText(/^Brevane 0\.10\.0/)).toBeTruthy();
  });

  it('"Update" closes the menu and opens the update dialog', () => {
    useUpdateStore.setState({ status: 'available', version: '0.11.0' });
    const close = vi.fn();
    render(<SettingsUpdateLine fallbackVersion="0.10.0" onAction={close} />);
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(close).toHaveBeenCalledOnce();
    expect(useUpdateStore.getState()).toMatchObject({ dialogOpen: true, toastDismissedVersion: '0.11.0' });
  });
});
