import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, within } from '@testing-library/react';
import { fakeProgram } from '@/testing/seed';
import { initHistory } from '@/features/history';
import { buildTab, type RequestTab } from '@/stores/requestTabs/model';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { ResponsePanel } from './components/ResponsePanel';
import { SHOW_SENDING_AFTER_MS, beginSend, sendsOfTab, useSendingStore } from './sendingTabs';
import { cancelTabSends, sendTab } from './sendService';
import { useResponseStore } from './useResponseStore';

// Which tabs are sending is kept in one place: each tab's response panel
// shows its own sends under way, however many tabs and sends there are.

beforeEach(() => {
  registerBuiltinTabKinds();
  initHistory();
  useResponseStore.getState().reset();
  useSendingStore.setState({ shownByTabId: {} });
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__BREVANE__;
});

// A program whose answers to http_request wait until the test lets each URL's go.
function heldProgram() {
  const waiting = new Map<string, Array<() => void>>();
  const program = fakeProgram({
    http_request: (args) =>
      new Promise((resolve) => {
        const url = String(args.url);
        const answer = () => resolve({ status: 200, headers: {}, body: url, elapsed_ms: 1, size: url.length });
        waiting.set(url, [...(waiting.get(url) ?? []), answer]);
      }),
  });
  const release = async (url: string) => {
    const next = waiting.get(url)?.shift();
    if (!next) throw new Error(`no send of ${url} waits`);
    await act(async () => {
      next();
      await vi.advanceTimersByTimeAsync(0);
    });
  };
  return { program, release };
}

function panels(...tabs: RequestTab[]) {
  const views = tabs.map((tab) => render(<ResponsePanel tab={tab} />));
  return (i: number) => within(views[i]!.container).queryByLabelText('Loading response') !== null;
}

const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('the tabs that are sending', () => {
  it('shows each tab its own sends, whichever tab or send ends first', async () => {
    const { release } = heldProgram();
    const a = buildTab({ kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/a' });
    const b = buildTab({ kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/b' });
    const loading = panels(a, b);

    const sends = [sendTab(a)];
    await pass(SHOW_SENDING_AFTER_MS);
    expect([loading(0), loading(1)]).toEqual([true, false]);

    // A second tab's send leaves the first one's shown.
    sends.push(sendTab(b));
    await pass(SHOW_SENDING_AFTER_MS);
    expect([loading(0), loading(1)]).toEqual([true, true]);
    await release('http://127.0.0.1:9/b');
    expect([loading(0), loading(1)]).toEqual([true, false]);

    // Two sends of one tab: the first answer leaves the tab sending until the second.
    sends.push(sendTab(a));
    await pass(SHOW_SENDING_AFTER_MS);
    await release('http://127.0.0.1:9/a');
    expect(loading(0)).toBe(true);
    await release('http://127.0.0.1:9/a');
    expect(loading(0)).toBe(false);
    await act(() => Promise.all(sends));
    expect(useSendingStore.getState().shownByTabId).toEqual({});
  });

  it('knows a send from its first moment for Cancel, and shows it only once it has lasted', async () => {
    const end = beginSend('t', 'r1');
    expect(sendsOfTab('t')).toEqual(['r1']);
    expect(useSendingStore.getState().shownByTabId).toEqual({});
    await vi.advanceTimersByTimeAsync(SHOW_SENDING_AFTER_MS - 1);
    expect(useSendingStore.getState().shownByTabId).toEqual({});
    end();
    end();
    await vi.advanceTimersByTimeAsync(SHOW_SENDING_AFTER_MS);
    expect(sendsOfTab('t')).toEqual([]);
    expect(useSendingStore.getState().shownByTabId).toEqual({});

    // Cancel reaches a send that is not shown yet.
    const { program } = heldProgram();
    const tab = buildTab({ kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/c' });
    const send = sendTab(tab);
    await vi.advanceTimersByTimeAsync(0);
    cancelTabSends(tab.id);
    await act(() => send);
    expect(program.calls('cancel_http_request')).toHaveLength(1);
    expect(useSendingStore.getState().shownByTabId).toEqual({});
  });
});
