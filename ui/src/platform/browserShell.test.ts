// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeError, type BridgeMessage } from './bridge';
import { BRIDGE_REOPENED_EVENT, PROGRAM_UNREACHABLE, SECRET_REFUSED, createBrowserBridge, installBrowserBridge } from './browserShell';
import { SseParser } from './sse';

// A loopback server that speaks the browser shell's wire protocol: JSON
// commands under /ipc/, a server-sent-event stream under /events, the
// per-launch secret in a header on both.
const SECRET = 's3cret-launch-value';

interface Seen {
  path: string;
  body: string;
  contentType: string | undefined;
}

let server: Server;
let base: string;
let seen: Seen[];
let streams: ServerResponse[];
let streamOpens: number;

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => resolve(body));
  });
}

beforeEach(async () => {
  seen = [];
  streams = [];
  streamOpens = 0;
  server = createServer(async (req, res) => {
    if (req.headers['x-brevane-secret'] !== SECRET) {
      res.writeHead(401, 'Unauthorized').end('missing or wrong secret');
      return;
    }
    if (req.method === 'GET' && req.url === '/events') {
      streamOpens++;
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(': keep-alive\n\n');
      streams.push(res);
      return;
    }
    if (req.method === 'POST' && req.url?.startsWith('/ipc/')) {
      const body = await readBody(req);
      const cmd = decodeURIComponent(req.url.slice('/ipc/'.length));
      seen.push({ path: req.url, body, contentType: req.headers['content-type'] });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      if (cmd === 'get_settings') res.end(JSON.stringify({ ok: true, value: 'stored' }));
      else if (cmd === 'frontend_ready') res.end(JSON.stringify({ ok: true, value: null }));
      else res.end(JSON.stringify({ ok: false, error: `Command ${cmd} not allowed by ACL` }));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(async () => {
  for (const s of streams) s.destroy();
  server.closeAllConnections();
  await new Promise((r) => server.close(r));
});

const waitFor = async (cond: () => boolean, ms = 3000) => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 10));
  }
};

describe('browser shell commands', () => {
  it('posts the arguments as JSON to the encoded command path and resolves with the value', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base });
    await expect(bridge.invoke('get_settings', { key: 'a b' })).resolves.toBe('stored');
    await expect(bridge.invoke('frontend_ready')).resolves.toBeNull();
    expect(seen[0]).toEqual({ path: '/ipc/get_settings', body: '{"key":"a b"}', contentType: 'application/json' });
    expect(seen[1].body).toBe('{}');
  });

  it('sends plug-in commands with their colon and bar percent-encoded', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base });
    await bridge.invoke('plugin:window|minimize', {}).catch(() => {});
    expect(seen[0].path).toBe('/ipc/plugin%3Awindow%7Cminimize');
  });

  it('rejects with the native error text as it is', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base });
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not allowed by ACL');
  });

  it('turns a refusal of the launch secret into the bridge\'s own error, which names no server', async () => {
    const bridge = createBrowserBridge({ secret: 'wrong', base });
    const err = await bridge.invoke('http_request', { url: 'http://api.example/x' }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as Error).message).toBe(SECRET_REFUSED);
  });

  it('rejects clearly when the program is not reachable', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base: 'http://127.0.0.1:1' });
    await expect(bridge.invoke('get_settings', { key: 'k' })).rejects.toBeInstanceOf(Error);
  });
});

describe('browser shell events', () => {
  it('delivers every event of the stream, also when a message is split across writes', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base });
    const got: BridgeMessage[] = [];
    const stop = bridge.subscribe((m) => got.push(m));
    await waitFor(() => streams.length === 1);
    const s = streams[0];
    s.write('event: message\ndata: {"event":"brevane://data-changed","payload":{"id":1}}\n\n');
    s.write('event: message\ndata: {"event":"deep-link://new-url",');
    await new Promise((r) => setTimeout(r, 30));
    s.write('"payload":["brevane://invite"]}\n\n: keep-alive\n\ndata: not json\n\n');
    await waitFor(() => got.length === 2);
    expect(got).toEqual([
      { event: 'brevane://data-changed', payload: { id: 1 } },
      { event: 'deep-link://new-url', payload: ['brevane://invite'] },
    ]);
    stop();
  });

  it('reconnects after the stream ends', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base, reconnectMs: 20 });
    const got: string[] = [];
    bridge.subscribe((m) => got.push(m.event));
    await waitFor(() => streams.length === 1);
    streams[0].end();
    await waitFor(() => streams.length === 2);
    streams[1].write('data: {"event":"after","payload":null}\n\n');
    await waitFor(() => got.length === 1);
    expect(got).toEqual(['after']);
    expect(streamOpens).toBe(2);
  });
});

describe('SseParser', () => {
  it('joins multi-line data, accepts CRLF and ignores comments and other fields', () => {
    const out: string[] = [];
    const p = new SseParser((d) => out.push(d));
    p.push('id: 1\r\ndata: a\r\ndata:b\r\n\r\n:ping\n\nevent: x\n\n');
    p.push('data: tail');
    expect(out).toEqual(['a\nb']);
    p.push('\n\n');
    expect(out).toEqual(['a\nb', 'tail']);
  });
});

describe('a new address pasted into the open tab', () => {
  // A window as the browser shell's page sees it: the address, the tab's session storage, its events.
  function fakeWindow(hash: string) {
    const events = new EventTarget();
    const session = new Map<string, string>();
    const loc = { hash, pathname: '/', search: '', reload: vi.fn() };
    const win = {
      location: loc,
      history: { replaceState: (_s: unknown, _t: string, url: string) => (loc.hash = url.includes('#') ? url.slice(url.indexOf('#')) : '') },
      sessionStorage: { getItem: (k: string) => session.get(k) ?? null, setItem: (k: string, v: string) => session.set(k, v) },
      addEventListener: events.addEventListener.bind(events),
      dispatchEvent: events.dispatchEvent.bind(events),
    };
    return { win: win as unknown as Window, loc, session, hashTo: (h: string) => ((loc.hash = h), events.dispatchEvent(new Event('hashchange'))) };
  }

  it('takes the new secret and starts the page over with it; the same or no secret changes nothing', () => {
    const tab = fakeWindow('#secret=first');
    expect(installBrowserBridge(tab.win)).toBe(true);
    expect(tab.win.__BREVANE__?.secret).toBe('first');
    expect(tab.loc.hash).toBe('');
    tab.hashTo('#other');
    tab.hashTo('#secret=first');
    expect(tab.loc.reload).not.toHaveBeenCalled();
    expect(tab.loc.hash).toBe('');
    tab.hashTo('#secret=second');
    expect(tab.session.get('brevane-secret')).toBe('second');
    expect(tab.loc.hash).toBe('');
    expect(tab.loc.reload).toHaveBeenCalledTimes(1);
  });
});

describe('the page socket\'s challenge', () => {
  // A WebSocket whose other end is the test: it sees what the page offers and sends.
  class FakeSocket {
    static last: FakeSocket | null = null;
    readyState = 0;
    sent: string[] = [];
    closed = false;
    /** The page has been told of the close. */
    gone = false;
    onopen: (() => void) | null = null;
    onmessage: ((e: { data: string }) => void) | null = null;
    onclose: (() => void) | null = null;
    constructor(
      readonly url: string,
      readonly protocols: string[],
    ) {
      FakeSocket.last = this;
    }
    send(text: string) {
      this.sent.push(text);
    }
    close() {
      if (this.closed) return;
      this.closed = true;
      this.readyState = 3;
      setTimeout(() => {
        this.onclose?.();
        this.gone = true;
      });
    }
    open() {
      this.readyState = 1;
      this.onopen?.();
    }
  }
  const mac = async (key: string, text: string) => {
    const { createHmac } = await import('node:crypto');
    return createHmac('sha256', key).update(text).digest('base64url');
  };
  const until = async (what: () => boolean) => {
    for (let i = 0; i < 200 && !what(); i++) await new Promise((r) => setTimeout(r, 5));
    expect(what()).toBe(true);
  };

  it.each([
    ['the program', SECRET, true],
    ['someone else on the port', 'not-the-secret', false],
  ])('offers a nonce, never the secret, and answers only %s', async (_who, key, answered) => {
    const bridge = createBrowserBridge({ secret: SECRET, base, webSocket: (u, p) => new FakeSocket(u, p) as unknown as WebSocket });
    const ws = FakeSocket.last!;
    expect(ws.protocols[0]).toBe('brevane-bridge');
    expect(ws.protocols.join(',')).not.toContain(SECRET);
    const nonce = ws.protocols[1].replace('brevane-challenge.', '');
    expect(nonce).toMatch(/^[\w-]{43}$/);
    ws.open();
    ws.onmessage!({ data: JSON.stringify({ challenge: 'c'.repeat(43), proof: await mac(key, `brevane-program\n${nonce}\n${'c'.repeat(43)}`) }) });
    if (!answered) {
      await until(() => ws.closed);
      expect(ws.sent).toEqual([]);
      return;
    }
    await until(() => ws.sent.length === 1);
    expect(JSON.parse(ws.sent[0])).toEqual({ auth: await mac(SECRET, `brevane-page\n${'c'.repeat(43)}\n${nonce}`) });
    ws.onmessage!({ data: '{"authenticated":true}' });
    const call = bridge.invoke('plugin:app|name');
    await until(() => ws.sent.length === 2);
    const sent = JSON.parse(ws.sent[1]) as { id: number };
    ws.onmessage!({ data: JSON.stringify({ id: sent.id, ok: true, value: 'Brevane' }) });
    expect(await call).toBe('Brevane');
    expect(ws.sent.join('')).not.toContain(SECRET);
  });
  // Whoever answers on the page's address while its socket is not open has
  // shown nothing: the page waits for the program's socket, and a call the
  // socket does not take in time fails unsent, never going over HTTP (where
  // it would carry the secret and its arguments to that listener).
  const openProved = async (ws: FakeSocket) => {
    ws.open();
    const nonce = ws.protocols[1].replace('brevane-challenge.', '');
    ws.onmessage!({ data: JSON.stringify({ challenge: 'c'.repeat(43), proof: await mac(SECRET, `brevane-program\n${nonce}\n${'c'.repeat(43)}`) }) });
    await until(() => ws.sent.length === 1);
    ws.onmessage!({ data: '{"authenticated":true}' });
  };
  it.each([
    ['never opens', PROGRAM_UNREACHABLE, async () => {}],
    // A program started again with another secret, or someone else: the page was not accepted.
    ['gives a wrong proof', SECRET_REFUSED, async (ws: FakeSocket) => {
      ws.open();
      ws.onmessage!({ data: JSON.stringify({ challenge: 'c'.repeat(43), proof: 'x'.repeat(43) }) });
      await until(() => ws.closed);
    }],
    ['closes after it was open', PROGRAM_UNREACHABLE, async (ws: FakeSocket) => {
      await openProved(ws);
      ws.close();
      await until(() => ws.gone);
    }],
  ])('sends nothing over HTTP when the socket %s', async (_how, why, step) => {
    const bridge = createBrowserBridge({ secret: SECRET, base, reconnectMs: 60_000, socketWaitMs: 150, webSocket: (u, p) => new FakeSocket(u, p) as unknown as WebSocket });
    await step(FakeSocket.last!);
    const err = await bridge.invoke('get_settings', { key: 'k', password: 'pa55' }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect((err as Error).message).toBe(why);
    const got: BridgeMessage[] = [];
    bridge.subscribe((m) => got.push(m));
    await new Promise((r) => setTimeout(r, 20));
    expect(seen).toEqual([]);
    expect(streamOpens).toBe(0);
  });

  // The sockets one bridge made, oldest first. Bridges of earlier cases keep
  // trying theirs on their own timers, so the newest socket of all may be theirs.
  const socketsOf = () => {
    const made: FakeSocket[] = [];
    const webSocket = (u: string, p: string[]) => {
      const s = new FakeSocket(u, p);
      made.push(s);
      return s as unknown as WebSocket;
    };
    return { made, webSocket };
  };

  it('holds a call made while the socket is down until it opens again, and sends it there', async () => {
    const sockets = socketsOf();
    const bridge = createBrowserBridge({ secret: SECRET, base, reconnectMs: 10, webSocket: sockets.webSocket });
    const [first] = sockets.made;
    await openProved(first);
    first.close();
    await until(() => first.gone);
    const call = bridge.invoke('plugin:app|name');
    await until(() => sockets.made.length === 2);
    const next = sockets.made[1];
    await openProved(next);
    await until(() => next.sent.length === 2);
    const sent = JSON.parse(next.sent[1]) as { id: number; cmd: string };
    expect(sent.cmd).toBe('plugin:app|name');
    next.onmessage!({ data: JSON.stringify({ id: sent.id, ok: true, value: 'Brevane' }) });
    expect(await call).toBe('Brevane');
    expect(seen).toEqual([]);
  });

  it('sends a call too long for one message over HTTP while the proved socket is open', async () => {
    const sockets = socketsOf();
    const bridge = createBrowserBridge({ secret: SECRET, base, webSocket: sockets.webSocket });
    const [ws] = sockets.made;
    await openProved(ws);
    expect(await bridge.invoke('get_settings', { key: 'k'.repeat(300 * 1024) })).toBe('stored');
    expect(seen.map((c) => c.path)).toEqual(['/ipc/get_settings']);
    expect(ws.sent).toHaveLength(1);
  });

  // A page that goes right after a busy moment (a sign-in loads the account's every area): its
  // storage's last hand-over must still leave. Over HTTP, the page's going would cancel it.
  it.each([
    ['while it goes, on the socket past the page\'s limit of calls under way', { leaving: true }, 1, 0],
    ['otherwise, over HTTP past that limit', {}, 0, 1],
  ])('sends a call %s', async (_, options, onSocket, overHttp) => {
    const sockets = socketsOf();
    const bridge = createBrowserBridge({ secret: SECRET, base, webSocket: sockets.webSocket });
    const [ws] = sockets.made;
    await openProved(ws);
    for (let i = 0; i < 48; i++) void bridge.invoke('plugin:app|name').catch(() => {});
    await until(() => ws.sent.length === 49);
    void bridge.invoke('set_settings', { key: 'browser_page_storage', value: '{}' }, options).catch(() => {});
    await until(() => ws.sent.length + seen.length === 50);
    expect(ws.sent.slice(49).filter((m) => m.includes('"cmd":"set_settings"'))).toHaveLength(onSocket);
    expect(seen.filter((c) => c.path === '/ipc/set_settings')).toHaveLength(overHttp);
  });

  it('tells its own listeners when its socket opens again after it dropped, not when it first opens', async () => {
    const sockets = socketsOf();
    const bridge = createBrowserBridge({ secret: SECRET, base, reconnectMs: 5, webSocket: sockets.webSocket });
    const heard: string[] = [];
    bridge.subscribe((m) => heard.push(m.event));
    const prove = async (ws: FakeSocket) => {
      const nonce = ws.protocols[1].replace('brevane-challenge.', '');
      ws.open();
      ws.onmessage!({ data: JSON.stringify({ challenge: 'c'.repeat(43), proof: await mac(SECRET, `brevane-program\n${nonce}\n${'c'.repeat(43)}`) }) });
      await until(() => ws.sent.length === 1);
      ws.onmessage!({ data: '{"authenticated":true}' });
    };
    const [first] = sockets.made;
    await prove(first);
    expect(heard).toEqual([]);
    first.close();
    await until(() => sockets.made.length === 2);
    await prove(sockets.made[1]);
    expect(heard).toEqual([BRIDGE_REOPENED_EVENT]);
  });
});
