import { afterEach, describe, expect, it, vi } from 'vitest';
import { FIRST_PAINT_WAIT_MS, afterFirstPaint, noteRootCommitted, resetFirstPaint } from './firstPaint';

afterEach(() => {
  vi.useRealTimers();
  resetFirstPaint();
});

describe('afterFirstPaint', () => {
  it("counts no frame drawn before the root's first commit, then waits for the next one", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    resetFirstPaint();
    let done = false;
    // Asked before the root drew anything (an area's registration does): the empty page's
    // frames and the short wait go by without it.
    void afterFirstPaint().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS * 5);
    expect(done).toBe(false);
    noteRootCommitted();
    await vi.advanceTimersByTimeAsync(40);
    expect(done).toBe(true);
    // Later callers get the same moment.
    await expect(afterFirstPaint()).resolves.toBeUndefined();
  });

  it('goes on after the short wait when no frame comes (a hidden window)', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const raf = vi.spyOn(globalThis, 'requestAnimationFrame').mockImplementation(() => 0);
    resetFirstPaint();
    let done = false;
    noteRootCommitted();
    void afterFirstPaint().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(FIRST_PAINT_WAIT_MS - 10);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(done).toBe(true);
    expect(raf).toHaveBeenCalled();
  });
});
