import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BridgeMessage, BrevaneBridge } from './bridge';
import { onOpenUrl } from './deepLink';
import { openLink, openUrl } from './opener';

function program(invoke: BrevaneBridge['invoke'] = vi.fn(async () => null)) {
  const subs = new Set<(m: BridgeMessage) => void>();
  window.__BREVANE__ = {
    shell: 'desktop',
    invoke,
    subscribe: (fn) => (subs.add(fn), () => subs.delete(fn)),
    dispatch: (m) => subs.forEach((fn) => fn(m)),
  };
  return window.__BREVANE__;
}

afterEach(() => {
  delete window.__BREVANE__;
});

describe('deep links', () => {
  it('hands over the opened links until the listening ends', async () => {
    const bridge = program();
    const got: string[][] = [];
    const stop = await onOpenUrl((urls) => got.push(urls));
    bridge.dispatch!({ event: 'deep-link://new-url', payload: ['brevane://invite?server=a&token=b', 7] });
    bridge.dispatch!({ event: 'deep-link://other', payload: ['x'] });
    stop();
    bridge.dispatch!({ event: 'deep-link://new-url', payload: ['brevane://late'] });
    expect(got).toEqual([['brevane://invite?server=a&token=b']]);
  });
});

describe('opening links', () => {
  it('asks the system handler, passing the program only when given', async () => {
    const bridge = program();
    await openUrl('https://example.test/a');
    await openUrl('mailto:a@example.test', 'thunderbird');
    expect(vi.mocked(bridge.invoke).mock.calls).toEqual([
      ['plugin:opener|open_url', { url: 'https://example.test/a' }],
      ['plugin:opener|open_url', { url: 'mailto:a@example.test', with: 'thunderbird' }],
    ]);
  });

  it('falls back to a new browsing context when the program cannot open it', async () => {
    program(vi.fn(async () => Promise.reject('refused')));
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openLink('https://example.test/b');
    expect(open).toHaveBeenCalledWith('https://example.test/b', '_blank', 'noopener,noreferrer');
    delete window.__BREVANE__;
    await openLink('https://example.test/c');
    expect(open).toHaveBeenCalledTimes(2);
  });
});
