import { findInText, layoutText, type BodyLayout, type Match } from './model/bodyLayout';
import { handleBodyViewMessage, type BodyViewReply, type BodyViewRequest, type BodyViewState } from './model/bodyViewJobs';
import type { BodyFormat } from './model/responseView';
import { keptTextSource } from '@/platform';
import { drawingAnswer } from '@/services/send';

// The page's side of the large-body worker. One worker serves the response
// panel; it holds one body at a time, sent to it once (a copy), and answers
// layouts, searches and filter suggestions for it. Where no worker can start
// (tests, a page without workers) the same jobs run on the page.

type Pending = { resolve: (reply: BodyViewReply) => void; first?: (reply: BodyViewReply) => void };

let worker: Worker | null = null;
let workerFailed = false;
const local: BodyViewState = {};
const waiting = new Map<string, Pending>();
let seq = 1;
let sentBody: string | null = null;
let sentBodyId = 0;

const keyOf = (reply: BodyViewReply) => (reply.type === 'layout' ? `layout:${reply.layoutId}` : `${reply.type}:${reply.seq}`);

function startWorker(): Worker | null {
  if (worker || workerFailed) return worker;
  try {
    if (typeof Worker === 'undefined') throw new Error('no workers');
    worker = new Worker(new URL('./model/bodyView.worker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (e: MessageEvent<BodyViewReply>) => {
      const key = keyOf(e.data);
      // The first rows of a layout: the whole one follows under the same key.
      if (e.data.type === 'layout' && e.data.first) return void waiting.get(key)?.first?.(e.data);
      const p = waiting.get(key);
      waiting.delete(key);
      p?.resolve(e.data);
    };
    worker.onerror = () => {
      // A worker that fails (out of memory with a huge body) answers nothing
      // more: what waits gets an empty answer and later jobs run on the page.
      worker?.terminate();
      worker = null;
      workerFailed = true;
      sentBody = null;
      for (const [key, p] of waiting) p.resolve(emptyReply(key));
      waiting.clear();
    };
  } catch {
    workerFailed = true;
    worker = null;
  }
  return worker;
}

function emptyReply(key: string): BodyViewReply {
  const [type, n] = key.split(':');
  if (type === 'layout') return { type: 'layout', layoutId: Number(n), layout: null };
  if (type === 'find') return { type: 'find', seq: Number(n), match: null };
  return { type: 'suggest', seq: Number(n), suggestions: [] };
}

function post(msg: BodyViewRequest, key: string | null, first?: (reply: BodyViewReply) => void): Promise<BodyViewReply | null> {
  const w = startWorker();
  if (!w) {
    const reply = handleBodyViewMessage(local, msg, { layoutText, findInText });
    return Promise.resolve(reply?.message ?? null);
  }
  if (!key) {
    w.postMessage(msg);
    return Promise.resolve(null);
  }
  return new Promise((resolve) => {
    waiting.set(key, { resolve, first });
    w.postMessage(msg);
  });
}

/**
 * Makes the body the one the worker holds; answers its id. A body the shell
 * still keeps the worker reads itself: a copy of tens of megabytes made on
 * the page's thread would stop it for as long.
 */
function holdBody(body: string, whole = false): number {
  if (!whole && sentBody === body && (worker || workerFailed)) return sentBodyId;
  sentBodyId = seq++;
  sentBody = body;
  const source = !whole && startWorker() ? keptTextSource(body) : null;
  void post(source ? { type: 'bodyAt', bodyId: sentBodyId, ...source } : { type: 'body', bodyId: sentBodyId, body }, null);
  return sentBodyId;
}

export interface BodyLayoutResult {
  layoutId: number;
  layout: BodyLayout | null;
  /** The first rows only; the whole layout follows. */
  first?: boolean;
}

/**
 * Formats (or filters) the body and lays it out in rows, off the page's
 * thread; `onFirstRows` gets the first rows of a large JSON body ahead of
 * the whole. The history record of the send waits for the whole: made
 * meanwhile, it would compete with the rows for the page and the program.
 */
export function layoutBody(body: string, format: BodyFormat, filter: string, onFirstRows?: (first: BodyLayoutResult) => void): Promise<BodyLayoutResult> {
  return drawingAnswer(layoutOnce(body, format, filter, onFirstRows));
}

async function layoutOnce(body: string, format: BodyFormat, filter: string, onFirstRows?: (first: BodyLayoutResult) => void): Promise<BodyLayoutResult> {
  let reply: BodyViewReply | null = null;
  let layoutId = 0;
  // Once more with the body sent whole when the worker could not read it where it was kept.
  for (const whole of [false, true]) {
    const bodyId = holdBody(body, whole);
    layoutId = seq++;
    const id = layoutId;
    const first = onFirstRows && ((r: BodyViewReply) => r.type === 'layout' && onFirstRows({ layoutId: id, layout: r.layout, first: true }));
    reply = await post({ type: 'layout', bodyId, layoutId, format, filter }, `layout:${layoutId}`, first || undefined);
    if (!(reply?.type === 'layout' && reply.needBody)) break;
  }
  return { layoutId, layout: reply?.type === 'layout' ? reply.layout : null };
}

/** The next match of a search in the layout's text, from a UTF-16 offset on. */
export async function findInLayout(layoutId: number, query: string, from: number): Promise<(Match & { offset: number }) | null> {
  const n = seq++;
  const reply = await post({ type: 'find', layoutId, seq: n, query, from }, `find:${n}`);
  return reply?.type === 'find' ? reply.match : null;
}

/** JSONPath suggestions for the body, parsed once off the page's thread. */
export async function suggestPaths(body: string, typed: string): Promise<string[]> {
  const bodyId = holdBody(body);
  const n = seq++;
  const reply = await post({ type: 'suggest', bodyId, seq: n, typed }, `suggest:${n}`);
  return reply?.type === 'suggest' ? reply.suggestions : [];
}
