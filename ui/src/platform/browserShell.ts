import type { BridgeMessage, BrevaneBridge } from './bridge';
import { SseParser, parseEventData } from './sse';
import { KeptStrings, putAt, readTextInSteps, type BlobPlace } from './answerBlobs';

// The browser shell's transport: commands as POST /ipc/<command>, events from
// the GET /events stream, both carrying the per-launch secret in a header.
// Long strings of answers come apart from the JSON (see answerBlobs.ts).

const SECRET_KEY = 'brevane-secret';
const SECRET_HEADER = 'X-Brevane-Secret';
const BLOBS_HEADER = 'X-Brevane-Blobs';
const REFS_HEADER = 'X-Brevane-Blob-Refs';
const RECONNECT_MS = 1000;

type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

export interface BrowserBridgeOptions {
  secret: string;
  fetch?: FetchFn;
  /** Base URL the relative /ipc and /events paths resolve against. */
  base?: string;
  reconnectMs?: number;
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
    if (streaming) return;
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

  const kept = new KeptStrings();
  const fillBlobs = async (cmd: string, answer: { ok?: boolean; value?: unknown; error?: unknown; blobs?: BlobPlace[] }) => {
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

  return {
    shell: 'browser',
    secret: opts.secret,
    async invoke(cmd, args = {}) {
      const call = (named: { refs: BlobPlace[]; body: string } | null) =>
        doFetch(`${base}/ipc/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            [SECRET_HEADER]: opts.secret,
            [BLOBS_HEADER]: '1',
            ...(named ? { [REFS_HEADER]: JSON.stringify(named.refs) } : {}),
          },
          body: named ? named.body : JSON.stringify(args ?? {}),
        });
      const named = kept.refsIn(args ?? {});
      let res = await call(named);
      // A kept text the shell has let go: send the arguments whole.
      if (res.status === 409 && named) {
        kept.forget();
        res = await call(null);
      }
      if (!res.ok) throw await errorFromResponse(res);
      const answer = (await res.json()) as { ok?: boolean; value?: unknown; error?: unknown; blobs?: BlobPlace[] };
      if (Array.isArray(answer.blobs) && answer.blobs.length > 0) await fillBlobs(cmd, answer);
      if (answer.ok === true) return answer.value ?? null;
      throw answer.error ?? `Command ${cmd} failed`;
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
  win.__BREVANE__ = createBrowserBridge({ secret });
  return true;
}
