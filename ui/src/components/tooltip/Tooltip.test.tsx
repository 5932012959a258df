import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { IconButton } from '@mui/material';
import { Tooltip, preloadTooltip } from './Tooltip';

afterEach(cleanup);

describe('Tooltip', () => {
  it('names its control before any hover, as the toolkit tooltip does, and a name of the control’s own wins', () => {
    render(
      <>
        <Tooltip title="Settings">
          <IconButton>s</IconButton>
        </Tooltip>
        <Tooltip title="Close the tab named Foo">
          <IconButton aria-label="Close tab">x</IconButton>
        </Tooltip>
        <Tooltip title="">
          <button>plain</button>
        </Tooltip>
      </>,
    );
    expect(screen.getByRole('button', { name: 'Settings' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close tab' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'plain' })).toBeTruthy();
    // Nothing of the popup is drawn until it is wanted.
    expect(document.querySelector('[role="tooltip"]')).toBeNull();
  });

  it('shows its text on hover after the delay, hides it when the pointer leaves or on Escape, and keeps the control’s own handlers', async () => {
    const user = userEvent.setup();
    const over = vi.fn();
    const click = vi.fn();
    render(
      <Tooltip title="New tab" enterDelay={50}>
        <button onMouseOver={over} onClick={click}>
          +
        </button>
      </Tooltip>,
    );
    const button = screen.getByRole('button', { name: 'New tab' });
    await user.hover(button);
    expect(over).toHaveBeenCalled();
    expect((await screen.findByRole('tooltip', {}, { timeout: 5000 })).textContent).toBe('New tab');
    await user.click(button);
    expect(click).toHaveBeenCalledTimes(1);
    await user.unhover(button);
    await waitFor(() => expect(screen.queryByRole('tooltip')).toBeNull());

    await user.hover(button);
    await screen.findByRole('tooltip');
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('tooltip')).toBeNull());
  });

  it('does not show when the pointer leaves before the delay is over, and shows once it is over', async () => {
    // Long after the tooltip the case before closed (right after one, the next shows at once,
    // and this one would only be closing), on a clock of the test's own.
    vi.spyOn(performance, 'now').mockReturnValue(performance.now() + 60_000);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      render(
        <Tooltip title="Slow" enterDelay={200}>
          <button>b</button>
        </Tooltip>,
      );
      const button = screen.getByRole('button', { name: 'Slow' });
      fireEvent.mouseOver(button);
      await act(() => vi.advanceTimersByTimeAsync(150));
      fireEvent.mouseLeave(button);
      await act(() => vi.advanceTimersByTimeAsync(350));
      await act(() => preloadTooltip());
      expect(screen.queryByRole('tooltip')).toBeNull();

      fireEvent.mouseOver(button);
      await act(() => vi.advanceTimersByTimeAsync(250));
      await act(() => preloadTooltip());
      expect(screen.getByRole('tooltip').textContent).toBe('Slow');
    } finally {
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });

  it('shows on keyboard focus and hides on blur', async () => {
    render(
      <Tooltip title="Open menu">
        <button>m</button>
      </Tooltip>,
    );
    const button = screen.getByRole('button', { name: 'Open menu' });
    const matches = vi.spyOn(button, 'matches').mockImplementation((s: string) => s === ':focus-visible');
    fireEvent.focus(button);
    expect((await screen.findByRole('tooltip', {}, { timeout: 5000 })).textContent).toBe('Open menu');
    matches.mockRestore();
    fireEvent.blur(button);
    await waitFor(() => expect(screen.queryByRole('tooltip')).toBeNull());
  });
});
