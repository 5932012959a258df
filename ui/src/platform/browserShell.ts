import type { BridgeMessage, BrevaneBridge, CallOptions } from './bridge';
import { SseParser, parseEventData } from './sse';
import { KeptStrings, putAt, readTextInSteps, type BlobPlace } from './answerBlobs';
import { BridgeError } from './bridge';

// The browser shell's transport: commands and events over one WebSocket at
// /bridge (a fetch to loopback costs milliseconds, a socket's round trip a
// fraction of one). The socket carries nothing until the program has proved
// it holds the launch secret, so the page's calls reach no one else. Commands
// go as POST /ipc/<command> (the secret in a header) only while the proved
// socket is open, for calls too long for one socket message or past the
// socket's limit of calls under way: the program holds the page's address
// then, so nobody else can be listening there. A tab switched to HTTP (or a
// page without WebSocket) sends every call so and reads events from the
// GET /events stream. Long strings of answers come apart from the JSON (see
// answerBlobs.ts).

const SECRET_KEY = 'brevane-secret';
const SECRET_HEADER = 'X-Brevane-Secret';
const BLOBS_HEADER = 'X-Brevane-Blobs';
const REFS_HEADER = 'X-Brevane-Blob-Refs';
const RECONNECT_MS = 1000;
const SOCKET_RECONNECT_MAX_MS = 10_000;
const SOCKET_OPEN_MS = 5000;
// A call made while the socket is down (the program restarting, say) waits
// this long for it to open again, then fails unsent.
const SOCKET_WAIT_MS = 30_000;
/** sessionStorage key: "http" keeps the page on HTTP calls and the event stream. */
export const BRIDGE_SWITCH_KEY = 'brevane-bridge';
/**
 * Told to the page's own listeners when its bridge socket opens again after
 * it dropped: the program took the page for gone when it closed, so what the
 * page had announced of itself (the MCP tool host) it announces again.
 */
export const BRIDGE_REOPENED_EVENT = 'brevane://bridge-reopened';
const BRIDGE_PROTOCOL = 'brevane-bridge';
const SECRET_PROTOCOL = 'brevane-secret.';
// The page's socket shows no secret: it offers a fresh nonce, the program
// answers with proof that it holds the secret, and only then does the page
// prove it does too (see docs/bridge-protocol.md). Whoever else holds the port
// (another user's server, while the program is away) learns nothing.
const CHALLENGE_PROTOCOL = 'brevane-challenge.';

function base64url(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** HMAC-SHA-256 of `text` keyed with the secret, as unpadded base64url. */
async function keyedProof(secret: string, text: string): Promise<string> {
  const enc = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', enc.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return base64url(new Uint8Array(await crypto.subtle.sign('HMAC', key, enc.encode(text))));
}

const canProve = () => typeof crypto !== 'undefined' && typeof crypto.subtle?.sign === 'function' && typeof crypto.getRandomValues === 'function';
// A call whose arguments are longer goes over HTTP: the program takes socket
// messages of up to 1 MiB (three bytes a character at most).
const SOCKET_CALL_MAX_CHARS = 256 * 1024;
// The program refuses calls past 64 under way on one socket; the rest go over HTTP.
const SOCKET_CALLS_UNDER_WAY = 48;

/** What a call answers when the program does not know the page's launch secret (it was started again meanwhile). */
export const SECRET_REFUSED =
  'Brevane did not accept this page: it was started again with a new address. Open the address it printed at its start (or paste it into this tab).';

/** What a call answers when the page's socket to the program did not open again in time: the call was not sent. */
export const PROGRAM_UNREACHABLE =
  'Brevane cannot be reached from this page: the command was not sent. If the program was started again, open the address it printed at its start.';

type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

export interface BrowserBridgeOptions {
  secret: string;
  fetch?: FetchFn;
  /** Base URL the relative /ipc and /events paths resolve against. */
  base?: string;
  reconnectMs?: number;
  /** How long a call waits for the socket to open (again) before it fails unsent. */
  socketWaitMs?: number;
  /** Opens the bridge's WebSocket; without it every call and event goes over HTTP. */
  webSocket?: (url: string, protocols: string[]) => WebSocket;
}

type Answer = { ok?: boolean; value?: unknown; error?: unknown; blobs?: BlobPlace[] };
type SocketReply = Answer & { id: number; refused?: number; answer?: string };

class Refused extends Error {
  constructor(
    readonly status: number,
    detail: string,
  ) {
    super(detail ? `${status}: ${detail}` : String(status));
  }
}

/** Takes the secret out of the address bar (once) or from the tab's session. */
export function readLaunchSecret(win: Window = window): string | null {
  try {
    const hash = win.location.hash.replace(/^#/, '');
    const fromHash = new URLSearchParams(hash).get('secret');
    if (fromHash) {
      try {
        win.sessionStorage.setItem(SECRET_KEY, fromHash);
      } catch {
        // Without session storage a reload loses the secret; the launch still works.
      }
      win.history.replaceState(null, '', win.location.pathname + win.location.search);
      return fromHash;
    }
    return win.sessionStorage.getItem(SECRET_KEY);
  } catch {
    return null;
  }
}

async function errorFromResponse(res: Response): Promise<Error> {
  let detail = '';
  try {
    detail = (await res.text()).trim();
  } catch {
    // The status alone has to do.
  }
  // The program's own refusal of this page, never a server's answer to a request of the user's.
  if (res.status === 401) return new BridgeError(SECRET_REFUSED);
  const status = `${res.status} ${res.statusText}`.trim();
  return new Error(detail ? `${status}: ${detail}` : status);
}

export function createBrowserBridge(opts: BrowserBridgeOptions): BrevaneBridge {
  const doFetch: FetchFn = opts.fetch ?? ((input, init) => fetch(input, init));
  const base = opts.base ?? '';
  const reconnectMs = opts.reconnectMs ?? RECONNECT_MS;
  const subscribers = new Set<(msg: BridgeMessage) => void>();
  let streaming = false;

  const deliver = (msg: BridgeMessage) => {
    for (const fn of [...subscribers]) {
      try {
        fn(msg);
      } catch (err) {
        // One faulty listener must not starve the others.
        setTimeout(() => {
          throw err;
        });
      }
    }
  };

  const readStream = async () => {
    const res = await doFetch(`${base}/events`, {
      method: 'GET',
      headers: { [SECRET_HEADER]: opts.secret, Accept: 'text/event-stream' },
      cache: 'no-store',
    });
    if (!res.ok || !res.body) throw await errorFromResponse(res);
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const parser = new SseParser((data) => {
      const msg = parseEventData(data);
      if (msg) deliver(msg);
    });
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parser.push(decoder.decode(value, { stream: true }));
    }
  };

  const stream = () => {
    if (streaming || opts.webSocket) return;
    streaming = true;
    const loop = async () => {
      while (subscribers.size > 0) {
        try {
          await readStream();
        } catch {
          // The program may be restarting; try again shortly.
        }
        if (subscribers.size === 0) break;
        await new Promise((r) => setTimeout(r, reconnectMs));
      }
      streaming = false;
    };
    void loop();
  };

  // The socket: 'none' without one, 'opening' until it first opens or
  // fails, 'open' once the program has proved itself, 'down' after it closed
  // or failed to open (tried again after a while: the program may be
  // restarting). A page with a socket never falls back to HTTP while it is
  // not open: whoever answers there then has shown nothing.
  let socketState: 'none' | 'opening' | 'open' | 'down' = opts.webSocket ? 'opening' : 'none';
  let socket: WebSocket | null = null;
  let nextId = 1;
  let everOpen = false;
  let retryMs = reconnectMs;
  const socketWaitMs = opts.socketWaitMs ?? SOCKET_WAIT_MS;
  const pending = new Map<number, { resolve: (a: SocketReply) => void; reject: (e: unknown) => void }>();
  // Set when the other end's proof was wrong (a program started again with
  // another secret, or someone else): calls fail at once until a socket opens.
  let refused = false;
  const waiters = new Set<(err: Error | null) => void>();
  const wake = (err: Error | null) => {
    for (const f of [...waiters]) f(err);
  };
  const untilOpen = () => {
    if (socketState === 'open') return Promise.resolve();
    if (refused) return Promise.reject(new BridgeError(SECRET_REFUSED));
    return new Promise<void>((resolve, reject) => {
      const done = (err: Error | null) => {
        clearTimeout(timer);
        waiters.delete(done);
        if (err) reject(err);
        else resolve();
      };
      const timer = setTimeout(() => done(new BridgeError(PROGRAM_UNREACHABLE)), socketWaitMs);
      waiters.add(done);
    });
  };
  const retry = () => {
    socketState = 'down';
    setTimeout(() => {
      if (socketState === 'down') openSocket();
    }, retryMs);
    retryMs = Math.min(retryMs * 2, SOCKET_RECONNECT_MAX_MS);
  };
  const socketUrl = () => {
    const at = new URL(`${base}/bridge`, globalThis.location?.href ?? 'http://127.0.0.1/');
    at.protocol = at.protocol === 'https:' ? 'wss:' : 'ws:';
    at.hash = '';
    return at.href;
  };
  const openSocket = () => {
    if (!opts.webSocket) return;
    let ws: WebSocket;
    // Until the program has proved itself (and the page too), the socket carries nothing.
    const nonce = canProve() ? base64url(crypto.getRandomValues(new Uint8Array(32))) : null;
    let stage: 'challenge' | 'answered' | 'open' = nonce ? 'challenge' : 'open';
    try {
      ws = opts.webSocket(socketUrl(), [BRIDGE_PROTOCOL, nonce ? CHALLENGE_PROTOCOL + nonce : SECRET_PROTOCOL + opts.secret]);
    } catch {
      retry();
      return;
    }
    socket = ws;
    // A socket that neither opens nor fails in time is given up and tried again later.
    const slow = setTimeout(() => {
      if (socket === ws && stage !== 'open') ws.close();
    }, SOCKET_OPEN_MS);
    const opened = () => {
      clearTimeout(slow);
      const again = everOpen;
      everOpen = true;
      retryMs = reconnectMs;
      socketState = 'open';
      refused = false;
      wake(null);
      if (again) deliver({ event: BRIDGE_REOPENED_EVENT, payload: null });
    };
    // The program's proof, then the page's answer; anything else closes the socket unanswered.
    const prove = async (data: string) => {
      let msg: { challenge?: unknown; proof?: unknown; authenticated?: unknown };
      try {
        msg = JSON.parse(data) as typeof msg;
      } catch {
        msg = {};
      }
      if (stage === 'answered') {
        if (msg.authenticated === true) {
          stage = 'open';
          opened();
        } else ws.close();
        return;
      }
      if (typeof msg.challenge !== 'string' || typeof msg.proof !== 'string') return ws.close();
      const theirs = msg.proof;
      const challenge = msg.challenge;
      const want = await keyedProof(opts.secret, `brevane-program\n${nonce}\n${challenge}`);
      if (socket !== ws) return ws.close();
      if (want !== theirs) {
        refused = true;
        wake(new BridgeError(SECRET_REFUSED));
        return ws.close();
      }
      stage = 'answered';
      ws.send(JSON.stringify({ auth: await keyedProof(opts.secret, `brevane-page\n${challenge}\n${nonce}`) }));
    };
    ws.onopen = () => {
      if (stage === 'open') opened();
    };
    ws.onmessage = (e: MessageEvent) => {
      if (stage !== 'open') {
        void prove(String(e.data)).catch(() => ws.close());
        return;
      }
      let msg: SocketReply | BridgeMessage;
      try {
        msg = JSON.parse(String(e.data)) as SocketReply | BridgeMessage;
      } catch {
        return;
      }
      if (msg && typeof (msg as SocketReply).id === 'number') {
        const call = pending.get((msg as SocketReply).id);
        if (!call) return;
        pending.delete((msg as SocketReply).id);
        call.resolve(msg as SocketReply);
      } else if (msg && typeof (msg as BridgeMessage).event === 'string') {
        deliver({ event: (msg as BridgeMessage).event, payload: (msg as BridgeMessage).payload ?? null });
      }
    };
    ws.onclose = () => {
      clearTimeout(slow);
      if (socket !== ws) return;
      socket = null;
      const lost = [...pending.values()];
      pending.clear();
      for (const call of lost) call.reject(new Error('The connection to the program closed before the command answered'));
      retry();
    };
  };
  openSocket();

  const kept = new KeptStrings();
  const fillBlobs = async (cmd: string, answer: Answer) => {
    const root = { value: answer.ok === true ? answer.value : answer.error };
    for (const place of answer.blobs ?? []) {
      const res = await doFetch(`${base}/blob/${encodeURIComponent(place.id)}`, {
        method: 'GET',
        headers: { [SECRET_HEADER]: opts.secret },
        cache: 'no-store',
      });
      if (!res.ok) throw new Error(`Command ${cmd}: a part of its answer could not be read (${res.status})`);
      const text = await readTextInSteps(res);
      putAt(root, place.path, text);
      kept.remember(text, place.id);
    }
    if (answer.ok === true) answer.value = root.value;
    else answer.error = root.value;
  };

  const invokeOverHttp = async (cmd: string, args: Record<string, unknown>, leaving = false): Promise<Answer> => {
    const call = (named: { refs: BlobPlace[]; body: string } | null) =>
      doFetch(`${base}/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        // A call of a page that goes is not cancelled with it.
        ...(leaving ? { keepalive: true } : {}),
        headers: {
          'Content-Type': 'application/json',
          [SECRET_HEADER]: opts.secret,
          [BLOBS_HEADER]: '1',
          ...(named ? { [REFS_HEADER]: JSON.stringify(named.refs) } : {}),
        },
        body: named ? named.body : JSON.stringify(args),
      });
    const named = kept.refsIn(args);
    let res = await call(named);
    // A kept text the shell has let go: send the arguments whole.
    if (res.status === 409 && named) {
      kept.forget();
      res = await call(null);
    }
    if (!res.ok) throw await errorFromResponse(res);
    return (await res.json()) as Answer;
  };

  // The answer over the socket, or null when it was not sent there: too long
  // for a socket message or too many under way (HTTP takes it while the
  // socket is open), or the socket is not open (the call waits for it).
  const invokeOverSocket = async (cmd: string, args: Record<string, unknown>, leaving = false): Promise<Answer | null> => {
    const send = async (named: { refs: BlobPlace[]; body: string } | null) => {
      const body = named ? named.body : JSON.stringify(args);
      if (body.length > SOCKET_CALL_MAX_CHARS) return null;
      const at = socket;
      // A call of a page that goes takes the socket past the page's own limit (the program's is
      // higher): over HTTP, the page's other calls would still be ahead of it at the program.
      if (socketState !== 'open' || !at || (!leaving && pending.size >= SOCKET_CALLS_UNDER_WAY)) return null;
      const id = nextId++;
      const refs = named ? `,"refs":${JSON.stringify(named.refs)}` : '';
      const text = `{"id":${id},"cmd":${JSON.stringify(cmd)},"args":${body}${refs}}`;
      return new Promise<SocketReply>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          at.send(text);
        } catch (err) {
          pending.delete(id);
          reject(err);
        }
      });
    };
    const named = kept.refsIn(args);
    let reply = await send(named);
    if (reply?.refused === 409 && named) {
      kept.forget();
      reply = await send(null);
    }
    if (!reply) return null;
    if (reply.refused === 503) return null;
    if (typeof reply.refused === 'number') throw new Refused(reply.refused, typeof reply.error === 'string' ? reply.error : '');
    if (typeof reply.answer === 'string') {
      // Too long to send inline: the whole answer waits as a blob.
      const res = await doFetch(`${base}/blob/${encodeURIComponent(reply.answer)}`, {
        method: 'GET',
        headers: { [SECRET_HEADER]: opts.secret },
        cache: 'no-store',
      });
      if (!res.ok) throw new Error(`Command ${cmd}: its answer could not be read (${res.status})`);
      return JSON.parse(await readTextInSteps(res)) as Answer;
    }
    return reply;
  };

  const finish = async (cmd: string, answer: Answer) => {
    if (Array.isArray(answer.blobs) && answer.blobs.length > 0) await fillBlobs(cmd, answer);
    if (answer.ok === true) return answer.value ?? null;
    throw answer.error ?? `Command ${cmd} failed`;
  };

  return {
    shell: 'browser',
    secret: opts.secret,
    async invoke(cmd, args = {}, options: CallOptions = {}) {
      const given = args ?? {};
      const leaving = options.leaving === true;
      if (socketState === 'none') return finish(cmd, await invokeOverHttp(cmd, given, leaving));
      for (;;) {
        await untilOpen();
        const answer = await invokeOverSocket(cmd, given, leaving);
        if (answer) return finish(cmd, answer);
        if (socketState === 'open') return finish(cmd, await invokeOverHttp(cmd, given, leaving));
      }
    },
    keptTextSource(text) {
      const id = kept.idOf(text);
      if (!id) return null;
      return { url: new URL(`${base}/blob/${encodeURIComponent(id)}`, globalThis.location?.href).href, headers: { [SECRET_HEADER]: opts.secret } };
    },
    subscribe(fn) {
      subscribers.add(fn);
      stream();
      return () => {
        subscribers.delete(fn);
      };
    },
    dispatch: deliver,
  };
}

/**
 * Creates the bridge object when the page was opened by the browser shell
 * (it carries or remembers a launch secret) and the desktop shell has not
 * injected one already. Returns whether a bridge is in place afterwards.
 */
export function installBrowserBridge(win: Window = window): boolean {
  if (win.__BREVANE__) return true;
  const secret = readLaunchSecret(win);
  if (!secret) return false;
  let useSocket = typeof WebSocket === 'function';
  try {
    // The switch back to HTTP calls and the event stream, for this tab.
    if (win.sessionStorage.getItem(BRIDGE_SWITCH_KEY) === 'http') useSocket = false;
  } catch {
    // Without session storage the default holds.
  }
  win.__BREVANE__ = createBrowserBridge({
    secret,
    ...(useSocket ? { webSocket: (url: string, protocols: string[]) => new WebSocket(url, protocols) } : {}),
  });
  // The program's new address pasted into this tab differs only after "#"
  // (the port is kept), so the browser does not load the page again: the
  // page takes the new secret and starts over with it.
  win.addEventListener('hashchange', () => {
    const next = new URLSearchParams(win.location.hash.replace(/^#/, '')).get('secret');
    if (!next) return;
    if (next === secret) {
      win.history.replaceState(null, '', win.location.pathname + win.location.search);
      return;
    }
    readLaunchSecret(win);
    win.location.reload();
  });
  return true;
}
