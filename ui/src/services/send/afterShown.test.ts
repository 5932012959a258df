import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterShown, afterShownSettled, drawingAnswer, SHOWN_WAIT_MS } from './afterShown';

// History records of sends with a large answer wait for the page to draw it,
// in the order the sends ended; a view that never finishes holds them up for
// a while only.

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('afterShown', () => {
  it('waits for the answer being drawn, keeps the order of sends, and a failing record stops none after it', async () => {
    const done: string[] = [];
    let drawn!: () => void;
    void drawingAnswer(new Promise<void>((r) => (drawn = r)));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    afterShown(() => done.push('first'));
    afterShown(() => {
      throw new Error('store gone');
    });
    // A small answer's record waits only when one is before it.
    afterShown(async () => void done.push('third'), false);

    // Frames go by while the view works; nothing is recorded before it is done.
    await new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
    expect(done).toEqual([]);
    drawn();
    await afterShownSettled();
    expect(done).toEqual(['first', 'third']);
    expect(warn).toHaveBeenCalledWith('Failed to record the send in history:', expect.objectContaining({ message: 'store gone' }));
    afterShown(() => done.push('at once'), false);
    expect(done).toEqual(['first', 'third', 'at once']);
  });

  it('records anyway once a view that never finishes has had its time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    void drawingAnswer(new Promise(() => {}));
    const task = vi.fn();
    afterShown(task);
    await vi.advanceTimersByTimeAsync(SHOWN_WAIT_MS - 100);
    expect(task).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(task).toHaveBeenCalledOnce();
  });

  it('makes the records waiting at once when the page goes away', async () => {
    // No frame and no time goes by: only the page going away lets them go.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    void drawingAnswer(new Promise(() => {}));
    const task = vi.fn();
    afterShown(task);
    afterShown(task);
    window.dispatchEvent(new Event('pagehide'));
    await afterShownSettled();
    expect(task).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event('pageshow'));
  });
});
