import { afterEach, describe, expect, it, vi } from 'vitest';
import { Suspense } from 'react';
import { cleanup, render, screen } from '@testing-library/react';
import { preloadTabPanels, type TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTestKind } from '@/testing/tabKinds';
import { lazyView } from './lazyView';

// A view whose code comes on first use: a preload starts that load once, and
// a load that failed (the code did not arrive) is made again at the view's
// first drawing instead of failing it.

afterEach(cleanup);

function Hello({ who }: { who: string }) {
  return <p>hello {who}</p>;
}

describe('lazyView', () => {
  it('loads once for a preload and the drawing after it', async () => {
    const load = vi.fn(async () => ({ Hello }));
    const View = lazyView(load, 'Hello');
    await View.preload();
    render(
      <Suspense fallback={<p>loading</p>}>
        <View who="there" />
      </Suspense>,
    );
    expect(await screen.findByText('hello there')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('loads again at the drawing when the preload failed', async () => {
    const load = vi
      .fn<() => Promise<{ Hello: typeof Hello }>>()
      .mockRejectedValueOnce(new Error('chunk did not arrive'))
      .mockResolvedValue({ Hello });
    const View = lazyView(load, 'Hello');
    await expect(View.preload()).rejects.toThrow('chunk did not arrive');
    render(
      <Suspense fallback={<p>loading</p>}>
        <View who="again" />
      </Suspense>,
    );
    expect(await screen.findByText('hello again')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});

type TabKindPanel = (props: TabPanelProps) => React.ReactNode;

const kind = registerTestKind;

describe('preloadTabPanels', () => {
  it('starts the load of each lazily loaded kind once and leaves the others alone', async () => {
    const load = vi.fn(async () => ({ Panel: (_: TabPanelProps) => <p>lazy kind</p> }));
    kind('preload-lazy', lazyView(load, 'Panel'));
    kind('preload-plain', () => <p>plain kind</p>);
    // The same kind twice, a plain one and a kind nobody registered: one load, no failure.
    preloadTabPanels(['preload-lazy', 'preload-plain', 'preload-lazy', 'preload-unknown']);
    await vi.waitFor(() => expect(load).toHaveBeenCalledTimes(1));
  });

  it('swallows a failed load', async () => {
    const failed = vi.fn(async (): Promise<{ Panel: TabKindPanel }> => {
      throw new Error('offline');
    });
    kind('preload-failing', lazyView(failed, 'Panel'));
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      preloadTabPanels(['preload-failing']);
      await vi.waitFor(() => expect(failed).toHaveBeenCalledTimes(1));
      await new Promise((r) => setTimeout(r, 20));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});
