import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ResponseSplit, draggedResponseShare } from './ResponseSplit';

afterEach(cleanup);

describe('draggedResponseShare', () => {
  it.each([
    // start share, start y, pointer y, height, expected
    [0.4, 500, 400, 1000, 0.5],
    [0.4, 500, 600, 1000, 0.3],
    [0.4, 500, -5000, 1000, 0.85],
    [0.4, 500, 5000, 1000, 0.15],
    [0.4, 500, 400, 0, null],
  ])('share %s dragged from y %s to %s over %s px gives %s', (share, y0, y, h, expected) => {
    const got = draggedResponseShare(share, y0, y, h);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected);
  });
});

function Harness({ onShare }: { onShare: (v: number) => void }) {
  const [share, setShare] = useState(0.4);
  const [collapsed, setCollapsed] = useState(false);
  return (
    <ResponseSplit
      editor={<p>editor</p>}
      response={<p>response body</p>}
      share={share}
      onShareChange={(v) => {
        onShare(v);
        setShare(v);
      }}
      collapsed={collapsed}
      onCollapsedChange={setCollapsed}
    />
  );
}

describe('ResponseSplit', () => {
  it('drags once per frame within bounds, and collapses and opens without starting a drag', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const onShare = vi.fn();
    render(<Harness onShare={onShare} />);
    vi.spyOn(screen.getByTestId('response-split'), 'getBoundingClientRect').mockReturnValue({ height: 1000 } as DOMRect);

    const separator = screen.getByRole('separator', { name: 'Resize response panel' });
    fireEvent.mouseDown(separator, { button: 0, clientY: 500 });
    fireEvent.mouseMove(window, { clientY: 450 });
    fireEvent.mouseMove(window, { clientY: -2000 });
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    expect(onShare.mock.calls).toEqual([[0.85]]);
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientY: 900 });
    expect(frames).toHaveLength(0);

    fireEvent.keyDown(separator, { key: 'ArrowDown' });
    expect(onShare.mock.calls.at(-1)?.[0]).toBeCloseTo(0.8);

    // Released before the frame came: the panel still ends where the pointer did.
    fireEvent.mouseDown(separator, { button: 0, clientY: 500 });
    fireEvent.mouseMove(window, { clientY: 600 });
    fireEvent.mouseUp(window);
    expect(onShare.mock.calls.at(-1)?.[0]).toBeCloseTo(0.7);
    frames.length = 0;

    const collapse = screen.getByRole('button', { name: 'Collapse response panel' });
    fireEvent.mouseDown(collapse, { button: 0, clientY: 500 });
    fireEvent.mouseMove(window, { clientY: 100 });
    expect(frames).toHaveLength(0);
    fireEvent.click(collapse);
    expect(screen.queryByText('response body')).toBeNull();
    expect(screen.queryByRole('separator')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Show response panel' }));
    expect(screen.getByText('response body')).toBeTruthy();
  });

  it('slides the response in on each opening, and drops the slide once it ended', () => {
    render(<Harness onShare={() => {}} />);
    const panel = () => screen.getByText('response body').parentElement!;
    const animation = () => getComputedStyle(panel()).animation;
    expect(animation()).toMatch(/slide-up-in/);
    // The end of an animation inside the panel is not the end of its slide.
    fireEvent.animationEnd(screen.getByText('response body'));
    expect(animation()).toMatch(/slide-up-in/);
    // Ended: nothing left to play again when the tab it sits in is shown again.
    fireEvent.animationEnd(panel());
    expect(animation()).not.toMatch(/slide-up-in/);

    fireEvent.click(screen.getByRole('button', { name: 'Collapse response panel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show response panel' }));
    expect(animation()).toMatch(/slide-up-in/);
  });
});
