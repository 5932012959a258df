import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));
// jsdom lays nothing out: every row is in sight, or the first `inSight`; the
// list is scrolled down to row `first` (the rows above it out of sight).
// Each drawing of the list asks for the rows in sight once: `drawn` counts them.
const drawn = vi.hoisted(() => ({ lists: 0, inSight: Infinity, first: 0 }));
vi.mock('@tanstack/react-virtual', () => ({
  useVirtualizer: ({ count, getItemKey = (i) => i }: { count: number; getItemKey?: (i: number) => string | number }) => ({
    // As of the last scroll, as the virtualizer keeps it.
    get range() {
      return count ? { startIndex: Math.min(drawn.first, count - 1), endIndex: Math.min(count, drawn.first + drawn.inSight) - 1 } : null;
    },
    getTotalSize: () => count * 30,
    getVirtualItems: () => {
      drawn.lists++;
      return Array.from({ length: Math.min(count, drawn.inSight) }, (_, index) => ({ index, start: index * 30, size: 30, key: getItemKey(index) }));
    },
  }),
}));
// A row drawn works out its badge's colour once: the calls count the rows drawn.
vi.mock('../model', async (importOriginal) => {
  const model = await importOriginal<typeof import('../model')>();
  return { ...model, badgeColour: vi.fn(model.badgeColour) };
});
// The editor itself needs a browser; its text and language are what matter here.
vi.mock('@/components/codeEditor', () => ({
  CodeEditor: ({ value, language, ariaLabel }: { value: string; language: string; ariaLabel?: string }) => (
    <textarea aria-label={ariaLabel} data-language={language} value={value} readOnly />
  ),
}));

import type { TunnelRequestRecord } from '../api';
import { badgeColour, defaultStatus } from '../model';
import { handleTunnelEvent, useTunnelRuntimeStore } from '../tunnelRuntime';
import { RequestLogView } from './RequestLogView';

const record = (over: Partial<TunnelRequestRecord>): TunnelRequestRecord => ({
  id: 1,
  replayId: null,
  replayed: false,
  startedAt: Date.now() - 2000,
  durationMs: 12,
  method: 'GET',
  path: '/orders',
  query: '',
  clientIp: '127.0.0.1',
  requestHeaders: {},
  requestBody: '',
  requestBodyTruncated: false,
  requestBodyBinary: false,
  bytesIn: 40,
  status: 200,
  responseHeaders: {},
  responseBody: '',
  responseBodyTruncated: false,
  responseBodyBinary: false,
  bytesOut: 80,
  error: null,
  ...over,
});

const shown = () => (screen.getByRole('textbox', { name: 'Response body' }) as HTMLTextAreaElement).value;

beforeEach(() => {
  useTunnelRuntimeStore.getState().reset();
  drawn.inSight = Infinity;
  drawn.first = 0;
});
afterEach(cleanup);

describe('the traffic view', () => {
  it('shows a relayed body in the body viewer, in the format its content type names', async () => {
    // Newest first, as the view keeps them once it has read the program's log: with the same
    // start times made a millisecond apart, the list turned round under the click.
    const now = Date.now();
    useTunnelRuntimeStore.setState({
      requestsByTunnelId: {
        k: [
          record({ id: 2, startedAt: now - 1000, path: '/feed', responseHeaders: { 'Content-Type': ['application/atom+xml'] }, responseBody: '<feed><a>1</a></feed>' }),
          record({ id: 1, startedAt: now - 2000, responseHeaders: { 'content-type': ['application/json; charset=utf-8'] }, responseBody: '{"order":{"id":7},"n":2}' }),
        ],
      },
    });
    render(<RequestLogView ownerKey="k" />);
    const user = userEvent.setup();

    await user.click(screen.getByText('/orders'));
    const formats = screen.getByRole('group', { name: 'Body format' });
    expect(within(formats).getByRole('button', { name: 'JSON' }).getAttribute('aria-pressed')).toBe('true');
    expect(shown()).toBe('{\n  "order": {\n    "id": 7\n  },\n  "n": 2\n}');
    for (const name of ['Preview', 'Beautify', 'Wrap lines', 'Filter (JSONPath)', 'Search', 'Copy']) expect(screen.getByRole('button', { name })).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Filter (JSONPath)' }));
    await user.type(screen.getByRole('combobox', { name: 'JSONPath filter' }), '$.order');
    expect(shown()).toBe('{\n  "id": 7\n}');

    await user.click(within(formats).getByRole('button', { name: 'Raw' }));
    expect(shown()).toBe('{"order":{"id":7},"n":2}');

    await user.click(screen.getByText('/feed'));
    expect(within(screen.getByRole('group', { name: 'Body format' })).getByRole('button', { name: 'XML' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('textbox', { name: 'Response body' }).getAttribute('data-language')).toBe('xml');
  });

  it('draws the percentile sparklines in the warning and error colours', () => {
    useTunnelRuntimeStore.setState({
      statusByTunnelId: { k: { ...defaultStatus(), status: 'online', bytesIn: 40, bytesOut: 80 } },
      requestsByTunnelId: { k: [record({ id: 2, durationMs: 30, startedAt: Date.now() - 5000 }), record({ id: 1 })] },
    });
    render(<RequestLogView ownerKey="k" />);
    const colour = (card: string) => within(screen.getByTestId(`stat-${card}`)).getByTestId('sparkline').getAttribute('stroke');
    expect(colour('Req/s')).toBe('var(--color-accent)');
    expect(colour('p50')).toBe('var(--color-status-warning)');
    expect(colour('p95')).toBe('var(--color-status-error)');
    expect(colour('Bytes in')).toBe('var(--color-accent)');
  });

  it('lists every query parameter of a request in order, repeated keys included', async () => {
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: [record({ query: '?tag=a&tag=b&x=1&q=a%20b' })] } });
    render(<RequestLogView ownerKey="k" />);
    const user = userEvent.setup();
    await user.click(screen.getByText('/orders'));
    await user.click(screen.getByRole('tab', { name: 'Request' }));
    const table = screen.getByText('Query params').nextElementSibling as HTMLElement;
    const rows = within(table).getAllByRole('row').map((r) => within(r).getAllByRole('cell').map((c) => c.textContent));
    expect(rows).toEqual([
      ['tag', 'a'],
      ['tag', 'b'],
      ['x', '1'],
      ['q', 'a b'],
    ]);
  });

  it('filters by the trimmed text, ignoring case, on method, path and status', async () => {
    useTunnelRuntimeStore.setState({
      requestsByTunnelId: { k: [record({ id: 3, path: '/users', status: 503 }), record({ id: 2, method: 'POST', path: '/orders/7', status: 201 }), record({ id: 1, path: '/health' })] },
      inflightByTunnelId: { k: [{ id: 9, method: 'POST', path: '/uploads', clientIp: null, startedAt: Date.now() }] },
    });
    render(<RequestLogView ownerKey="k" />);
    const user = userEvent.setup();
    const paths = () => within(screen.getByRole('list', { name: 'Requests' })).queryAllByRole('listitem').map((r) => r.querySelector('[title]')?.textContent);
    const field = screen.getByRole('textbox', { name: 'Filter requests' });
    for (const [text, expected] of [
      ['  Post ', ['/uploads', '/orders/7']],
      [' /ORDERS', ['/orders/7']],
      ['50 ', ['/users']],
    ] as const) {
      await user.clear(field);
      await user.type(field, text);
      expect(paths()).toEqual(expected);
    }
  });
});

describe('the traffic view kept hidden', () => {
  let seen: ((entries: { isIntersecting: boolean }[]) => void) | null = null;
  beforeEach(() => {
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(cb: (entries: { isIntersecting: boolean }[]) => void) {
          seen = cb;
        }
        observe() {}
        disconnect() {
          seen = null;
        }
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  it('is sent no events while it is off the screen, and takes the log again when it is back', async () => {
    const { invoke } = await import('@/platform/invoke');
    const calls = vi.mocked(invoke);
    calls.mockReset();
    calls.mockResolvedValue(null);
    const watching = () => calls.mock.calls.filter(([c]) => String(c) === 'tunnel_watch_traffic').map(([, a]) => (a as { watching: boolean }).watching);
    const logReads = () => calls.mock.calls.filter(([c]) => String(c) === 'tunnel_requests').length;
    render(<RequestLogView ownerKey="k" />);
    await vi.waitFor(() => expect(watching()).toEqual([true]));
    expect(logReads()).toBe(1);
    // Its tab behind another: the pane leaves the document.
    act(() => seen?.([{ isIntersecting: false }]));
    await vi.waitFor(() => expect(watching()).toEqual([true, false]));
    act(() => seen?.([{ isIntersecting: true }]));
    await vi.waitFor(() => expect(watching()).toEqual([true, false, true]));
    expect(logReads()).toBe(2);
  });
});

describe('the traffic view under a busy tunnel', () => {
  // Frames run when the test says, so what one frame draws is seen.
  let frames: FrameRequestCallback[] = [];
  // The page's clock: a second on each look unless a case holds it, so a quiet tunnel's wait between frames is over.
  let clock: number | undefined;
  let ticking = 0;
  beforeEach(() => {
    frames = [];
    clock = undefined;
    vi.spyOn(performance, 'now').mockImplementation(() => clock ?? (ticking += 1000));
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', (n: number) => {
      frames[n - 1] = () => {};
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const nextFrame = () =>
    act(() => {
      for (const f of frames.splice(0)) f(0);
    });
  let nextId = 100;
  const open: string[] = [];
  let newest = '';
  // A batch as the program sends it: ends of `n` requests, and starts of two still in flight.
  const batch = (n: number) => {
    const ends = Array.from({ length: n }, () => {
      const id = nextId++;
      newest = `/r/${id}`;
      return { tunnelId: 'k', ev: 'req_end', payload: record({ id, path: newest, startedAt: Date.now() }) };
    });
    const starts = [nextId++, nextId++].map((id) => {
      open.push(`/open/${id}`);
      return { tunnelId: 'k', ev: 'req_start', payload: { id, method: 'PUT', path: `/open/${id}`, clientIp: null, startedAt: Date.now() } };
    });
    act(() => handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: [...ends, ...starts] }));
  };
  const rows = () => within(screen.getByRole('list', { name: 'Requests' })).getAllByRole('listitem');
  const pathOf = (row: HTMLElement) => row.querySelector('[title]')?.textContent;

  it('draws the list once a frame, however many requests and batches came in it, in the rows it had', () => {
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: Array.from({ length: 40 }, (_, i) => record({ id: 40 - i, path: `/old/${40 - i}` })) } });
    render(<RequestLogView ownerKey="k" />);
    nextFrame();
    const before = rows();
    expect(before).toHaveLength(40);
    for (const [batches, requests] of [
      [1, 120],
      [3, 50],
    ] as const) {
      const draws = drawn.lists;
      for (let b = 0; b < batches; b++) batch(requests);
      // The store has every batch at once; the list waits for the frame.
      expect(drawn.lists).toBe(draws);
      nextFrame();
      expect(drawn.lists).toBe(draws + 1);
      const now = rows();
      // In flight first, oldest first, then the newest record; the rows in sight kept their elements.
      expect(now.slice(0, open.length + 1).map(pathOf)).toEqual([...open, newest]);
      expect(before.every((r, i) => now[i] === r)).toBe(true);
    }
    // A frame with nothing new draws nothing.
    const draws = drawn.lists;
    nextFrame();
    expect(drawn.lists).toBe(draws);
  });

  it('draws again only the rows whose look changed when a batch moves the records down, and a click picks what a slot shows now', async () => {
    // Alike but for what the row does not show (the bytes): the same endpoint, polled.
    const alike = (id: number, over: Partial<TunnelRequestRecord> = {}) => record({ id, path: '/health', bytesIn: id, startedAt: Date.now(), ...over });
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: Array.from({ length: 20 }, (_, i) => alike(20 - i)) } });
    drawn.inSight = 10;
    render(<RequestLogView ownerKey="k" />);
    nextFrame();
    const before = rows();
    const drawnRows = vi.mocked(badgeColour);
    const ends = (...recs: TunnelRequestRecord[]) => act(() => handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: recs.map((payload) => ({ tunnelId: 'k', ev: 'req_end', payload })) }));
    for (const [batch, redrawn, paths] of [
      // Five more alike: every slot in sight shows another record, none looks other than it did.
      [[alike(21), alike(22), alike(23), alike(24), alike(25)], 0, Array(10).fill('/health')],
      // Two that differ on top: their slots alone change.
      [[alike(26, { path: '/orders' }), alike(27, { status: 503 })], 2, ['/health', '/orders', ...Array(8).fill('/health')]],
      // Moved down one slot each: the slots they left and took.
      [[alike(28)], 3, ['/health', '/health', '/orders', ...Array(7).fill('/health')]],
    ] as const) {
      drawnRows.mockClear();
      ends(...batch);
      nextFrame();
      expect(drawnRows).toHaveBeenCalledTimes(redrawn);
      expect(rows().map(pathOf)).toEqual(paths);
    }
    expect(rows().every((r, i) => r === before[i])).toBe(true);
    // The sixth slot's row was drawn for record 15 and never since: it shows 23 now.
    await userEvent.setup().click(rows()[5]);
    expect(screen.getByText('12ms · in 23B · out 80B')).toBeTruthy();
    expect(rows()[5].className).toContain('trl-selected');
  });

  it("draws the statistics in a batch's frame while batches come, and on their own once a second when none does", () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    try {
      const bytesIn = (n: number) => act(() => useTunnelRuntimeStore.setState({ statusByTunnelId: { k: { ...defaultStatus(), status: 'online', bytesIn: n } } }));
      const shownIn = () => within(screen.getByTestId('stat-Bytes in')).getByText(/B$/).textContent;
      bytesIn(0);
      render(<RequestLogView ownerKey="k" />);
      nextFrame();
      expect(shownIn()).toBe('0 B');
      for (const [wait, bytes, drawnByBatch, shown] of [
        // Half a second on: the next batch's frame takes the strip along.
        [600, 2048, true, '2.0 KB'],
        // Less than that since: the batch's frame leaves it.
        [200, 4096, true, '2.0 KB'],
        // No batch: its own second runs out.
        [800, 4096, false, '4.0 KB'],
        [200, 8192, true, '4.0 KB'],
        [400, 8192, true, '8.0 KB'],
      ] as const) {
        act(() => vi.advanceTimersByTime(wait));
        bytesIn(bytes);
        if (drawnByBatch) {
          batch(1);
          nextFrame();
        }
        expect(shownIn()).toBe(shown);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws a quiet tunnel\'s batches at most one frame a quarter second, at once while the list is pointed at', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: [record({ id: 1, path: '/old' })] } });
      render(<RequestLogView ownerKey="k" />);
      clock = 0;
      batch(1);
      nextFrame();
      expect(rows().map(pathOf)).toContain(newest);
      const draws = drawn.lists;
      for (const [at, drawnNow] of [
        // 100 ms after the last frame: the batch waits for the rest of the quarter second.
        [100, false],
        // Another within it joins the same wait.
        [200, false],
      ] as const) {
        clock = at;
        batch(1);
        nextFrame();
        expect(drawn.lists > draws).toBe(drawnNow);
      }
      clock = 250;
      act(() => vi.advanceTimersByTime(150));
      nextFrame();
      // Both batches in one frame.
      expect(drawn.lists).toBe(draws + 1);
      expect(rows().map(pathOf)).toContain(newest);
      // Pointed at, the list draws a batch in the next frame.
      const list = screen.getByRole('list', { name: 'Requests' });
      vi.spyOn(list, 'matches').mockImplementation((q) => q.includes(':hover'));
      clock = 300;
      batch(1);
      nextFrame();
      expect(drawn.lists).toBe(draws + 2);
      expect(rows().map(pathOf)).toContain(newest);
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws nothing while the list is scrolled away from its top and a batch changes no row in sight, and the rows held back once it is scrolled up', () => {
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: Array.from({ length: 40 }, (_, i) => record({ id: 40 - i, path: `/old/${40 - i}`, durationMs: i })) } });
    drawn.inSight = 10;
    drawn.first = 12;
    render(<RequestLogView ownerKey="k" />);
    nextFrame();
    const list = screen.getByRole('list', { name: 'Requests' });
    const shownPaths = () => rows().map(pathOf);
    const before = shownPaths();
    const draws = drawn.lists;
    const ends = (...recs: TunnelRequestRecord[]) => act(() => handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: recs.map((payload) => ({ tunnelId: 'k', ev: 'req_end', payload })) }));
    for (const [first, batch, drawnNow] of [
      // Newer requests above the rows in sight: no frame at all.
      [12, [record({ id: 41, path: '/new/41', startedAt: Date.now() }), record({ id: 42, path: '/new/42', startedAt: Date.now() })], false],
      [12, [record({ id: 43, path: '/new/43', startedAt: Date.now() })], false],
      // Scrolled down further, still away from the top: the rows held stay.
      [20, [], false],
      // Scrolled back to the top: the rows held back come in the next frame.
      [0, [], true],
    ] as const) {
      drawn.first = first;
      if (batch.length) {
        ends(...batch);
        expect(frames).toHaveLength(0);
      } else act(() => void list.dispatchEvent(new Event('scroll')));
      nextFrame();
      expect(drawn.lists > draws).toBe(drawnNow);
      if (!drawnNow) expect(shownPaths()).toEqual(before);
    }
    expect(shownPaths().slice(0, 3)).toEqual(['/new/43', '/new/42', '/new/41']);
    // Scrolled away, a change to the rows in sight themselves is drawn: the list cleared.
    drawn.first = 12;
    const now = drawn.lists;
    act(() => useTunnelRuntimeStore.getState().clearRequests('k'));
    nextFrame();
    expect(drawn.lists).toBe(now + 1);
    expect(screen.getByText('No requests yet')).toBeTruthy();
  });

  it('draws the rows inside the frame that takes the batch, not in a task after it', () => {
    useTunnelRuntimeStore.setState({ requestsByTunnelId: { k: [record({ id: 1, path: '/old' })] } });
    render(<RequestLogView ownerKey="k" />);
    nextFrame();
    batch(3);
    // The frame's callback alone, as the browser runs it: what it drew is there when it returns,
    // before the frame is painted.
    const acting = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      for (const f of frames.splice(0)) f(0);
      expect(rows().map(pathOf).slice(0, 3)).toEqual([...open.slice(-2), newest]);
    } finally {
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = acting;
    }
  });

  it("reads the program's log for the rows a batch left out only once they are in sight or filtered", async () => {
    const { invoke } = await import('@/platform/invoke');
    const calls = vi.mocked(invoke);
    calls.mockReset();
    const log = Array.from({ length: 300 }, (_, i) => record({ id: 10_000 - i, path: `/log/${i}`, startedAt: Date.now() - 1000 }));
    calls.mockImplementation(async (cmd) => (String(cmd) === 'tunnel_requests' ? log : null));
    const logReads = () => calls.mock.calls.filter(([c]) => String(c) === 'tunnel_requests').length;
    const skipped = { tunnelId: 'k', ev: 'req_skipped', payload: { count: 400, ids: [] } };
    drawn.inSight = 30;
    render(<RequestLogView ownerKey="k" />);
    await vi.waitFor(() => expect(logReads()).toBe(1));
    // The batch's newest 100 fill the rows in sight and past them: nothing is read.
    act(() => handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: [...Array.from({ length: 100 }, (_, i) => ({ tunnelId: 'k', ev: 'req_end', payload: record({ id: 20_000 + i, startedAt: Date.now() }) })), skipped] }));
    nextFrame();
    await act(async () => {});
    expect(logReads()).toBe(1);
    // Scrolled down to where the batch's rows end: the rows below come from the log.
    drawn.inSight = 150;
    batch(3);
    nextFrame();
    await vi.waitFor(() => expect(logReads()).toBe(2));
    drawn.inSight = 30;
    act(() => handleTunnelEvent({ tunnelId: '', ev: 'batch', payload: [{ tunnelId: 'k', ev: 'req_end', payload: record({ id: 30_000, startedAt: Date.now() }) }, skipped] }));
    nextFrame();
    await act(async () => {});
    expect(logReads()).toBe(2);
    // A filter picks from the whole list.
    await userEvent.setup().type(screen.getByRole('textbox', { name: 'Filter requests' }), '/log/');
    await vi.waitFor(() => expect(logReads()).toBe(3));
  });
});
