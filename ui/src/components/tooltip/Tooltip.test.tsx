import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { IconButton } from '@mui/material';
import { Tooltip } from './Tooltip';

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

  it('does not show when the pointer leaves before the delay is over', async () => {
    render(
      <Tooltip title="Slow" enterDelay={200}>
        <button>b</button>
      </Tooltip>,
    );
    const button = screen.getByRole('button', { name: 'Slow' });
    fireEvent.mouseOver(button);
    fireEvent.mouseLeave(button);
    await new Promise((r) => setTimeout(r, 350));
    expect(screen.queryByRole('tooltip')).toBeNull();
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
