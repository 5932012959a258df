import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { AnchoredPopup, placePopup } from './AnchoredPopup';

afterEach(cleanup);

const view = { width: 1000, height: 800 };
const opts = { placement: 'bottom-start' as const, fallbackPlacement: 'top-start' as const, minHeight: 120, gap: 6 };

describe('placePopup', () => {
  it.each([
    ['below with room', { left: 100, top: 100, right: 140, bottom: 120 }, { width: 200, height: 100 }, { left: 100, top: 126, placement: 'bottom-start', maxHeight: 666 }],
    ['flipped above near the bottom', { left: 100, top: 700, right: 140, bottom: 720 }, { width: 200, height: 100 }, { left: 100, top: 594, placement: 'top-start', maxHeight: 686 }],
    ['shifted inside on the right', { left: 950, top: 100, right: 990, bottom: 120 }, { width: 200, height: 100 }, { left: 792, placement: 'bottom-start' }],
    ['at least 80 px high with no room either side', { left: 0, top: 20, right: 10, bottom: 790 }, { width: 50, height: 300 }, { left: 8, maxHeight: 80, placement: 'top-start' }],
  ])('%s', (_name, anchor, size, expected) => {
    expect(placePopup(anchor, size, view, opts)).toMatchObject(expected);
  });
});

describe('AnchoredPopup', () => {
  it('draws nothing while closed, and stays out of sight after telling that its anchor is gone', () => {
    const { rerender } = render(
      <AnchoredPopup open={false} getAnchorRect={() => null}>
        hello
      </AnchoredPopup>,
    );
    expect(screen.queryByText('hello')).toBeNull();
    const lost = vi.fn();
    rerender(
      <AnchoredPopup open getAnchorRect={() => null} onAnchorLost={lost}>
        hello
      </AnchoredPopup>,
    );
    expect(lost).toHaveBeenCalled();
    const el = screen.getByText('hello') as HTMLElement;
    expect(el.style.visibility).toBe('hidden');
    expect(el.parentElement).toBe(document.body);

    rerender(
      <AnchoredPopup open getAnchorRect={() => ({ left: 10, top: 10, right: 20, bottom: 20 })}>
        hello
      </AnchoredPopup>,
    );
    expect(el.style.visibility).toBe('');
    expect(el.style.top).toBe('26px');
    expect(el.style.zIndex).toBe('1400');
  });
});
