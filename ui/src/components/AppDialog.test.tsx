import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AppDialog } from './AppDialog';

afterEach(cleanup);

describe('Escape on a dialog', () => {
  it.each([
    ['without a key handler of its own', undefined, 1],
    ['with a key handler of its own', vi.fn(), 1],
    ['while it may not close', undefined, 0, true],
  ])('%s', async (_n, onKeyDown, closes, disableClose = false) => {
    const onClose = vi.fn();
    render(
      <AppDialog open title="T" onClose={onClose} onKeyDown={onKeyDown} disableClose={disableClose}>
        <button type="button">inside</button>
      </AppDialog>,
    );
    screen.getByRole('button', { name: 'inside' }).focus();
    await userEvent.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(closes);
    if (onKeyDown) expect(onKeyDown).toHaveBeenCalled();
  });
});
