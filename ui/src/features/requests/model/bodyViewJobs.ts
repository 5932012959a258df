import type { BodyFormat } from './responseView';
import { parseOrMissing, shownText, suggestionsIn } from './responseView';
import type { BodyLayout, Match, findInText as FindInText, layoutText as LayoutText } from './bodyLayout';
import type { layoutJsonBytes as LayoutJsonBytes, layoutJsonPrefix as LayoutJsonPrefix } from './jsonBytes';

// The jobs of the large-body worker, as plain functions over its state, so
// that the page can run them itself where no worker can start.

/** Off the page's thread every body is formatted, up to this size. */
export const WORKER_FORMAT_LIMIT = 128 * 1024 * 1024;
/**
 * A JSON body this many times the prefix gets its first rows from the
 * prefix before the whole is laid out: the view draws them at once.
 */
export const FIRST_ROWS_PREFIX = 256 * 1024;

export interface BodyViewState {
  bodyId?: number;
  body?: string;
  /** The body as the shell keeps it, UTF-8; its text is decoded only when a job needs it. */
  bytes?: Uint8Array;
  /** The body named by `bodyId` could not be read from where it was kept: the page must send it. */
  bodyMissing?: boolean;
  parsed?: unknown;
  /** The shown text (or its ASCII bytes, decoded on the first search) and where its rows start. */
  shown?: { text?: string; ascii?: Uint8Array; charStarts: Uint32Array; layoutId: number };
}

type Reply = { message: BodyViewReply; transfer: Transferable[] };
type Fns = {
  layoutText: typeof LayoutText;
  findInText: typeof FindInText;
  layoutJsonBytes?: typeof LayoutJsonBytes;
  layoutJsonPrefix?: typeof LayoutJsonPrefix;
  /** Sends the first rows of a layout ahead of the whole (a worker; the page has nothing to gain). */
  sendFirstRows?(reply: Reply): void;
};

/** The body's text, decoded from its bytes once, as a response's text() decodes it. */
function bodyText(state: BodyViewState): string | undefined {
  if (state.body === undefined && state.bytes) state.body = new TextDecoder().decode(state.bytes);
  return state.body;
}

const latin1 = new TextDecoder('latin1');
function shownTextOf(shown: NonNullable<BodyViewState['shown']>): string {
  if (shown.text === undefined) {
    shown.text = shown.ascii ? latin1.decode(shown.ascii) : '';
    shown.ascii = undefined;
  }
  return shown.text;
}

export type BodyViewRequest =
  | { type: 'body'; bodyId: number; body: string }
  /** The body to be read from where the shell keeps it, not sent as a copy. */
  | { type: 'bodyAt'; bodyId: number; url: string; headers: Record<string, string> }
  | { type: 'layout'; bodyId: number; layoutId: number; format: BodyFormat; filter: string }
  | { type: 'find'; layoutId: number; seq: number; query: string; from: number }
  | { type: 'suggest'; bodyId: number; seq: number; typed: string };

export type BodyViewReply =
  /** `first`: the first rows of a large body, laid out from its start; the whole layout follows under the same id. */
  | { type: 'layout'; layoutId: number; layout: BodyLayout | null; needBody?: boolean; first?: boolean }
  | { type: 'find'; seq: number; match: (Match & { offset: number }) | null }
  | { type: 'suggest'; seq: number; suggestions: string[] };

function parsedBody(state: BodyViewState): unknown {
  if (state.parsed === undefined) state.parsed = parseOrMissing(bodyText(state) ?? '');
  return state.parsed;
}

function holdBody(state: BodyViewState, bodyId: number, body: string | undefined, bytes?: Uint8Array): void {
  state.bodyId = bodyId;
  state.body = body;
  state.bytes = bytes;
  state.bodyMissing = body === undefined && bytes === undefined;
  state.parsed = undefined;
  state.shown = undefined;
}

/**
 * Reads a body from where the shell keeps it (off the page's thread, so the
 * page never copies it over). A body that cannot be read is marked missing;
 * the next layout then asks the page for it.
 */
export async function readBodyAt(
  state: BodyViewState,
  msg: Extract<BodyViewRequest, { type: 'bodyAt' }>,
  fetchFn: typeof fetch = fetch,
): Promise<void> {
  let bytes: Uint8Array | undefined;
  try {
    const res = await fetchFn(msg.url, { headers: msg.headers, cache: 'no-store' });
    // Bytes, not text: a JSON body is laid out from them, and the text is made only when a job needs it.
    if (res.ok) bytes = new Uint8Array(await res.arrayBuffer());
  } catch {
    // missing: the page sends it
  }
  holdBody(state, msg.bodyId, undefined, bytes);
}

export function handleBodyViewMessage(
  state: BodyViewState,
  msg: BodyViewRequest,
  fns: Fns,
): { message: BodyViewReply; transfer: Transferable[] } | null {
  switch (msg.type) {
    case 'body':
      holdBody(state, msg.bodyId, msg.body);
      return null;
    case 'bodyAt':
      // Read by readBodyAt, which the worker awaits before its next message.
      return null;
    case 'layout': {
      if (msg.bodyId === state.bodyId && state.bodyMissing)
        return { message: { type: 'layout', layoutId: msg.layoutId, layout: null, needBody: true }, transfer: [] };
      if (msg.bodyId !== state.bodyId || (state.body === undefined && state.bytes === undefined))
        return { message: { type: 'layout', layoutId: msg.layoutId, layout: null }, transfer: [] };
      const laid = (layout: BodyLayout, first?: boolean) => ({
        message: { type: 'layout' as const, layoutId: msg.layoutId, layout, ...(first ? { first } : {}) },
        transfer: [layout.bytes.buffer, layout.starts.buffer, layout.lineOf.buffer],
      });
      // A JSON body held as bytes is printed from them in one pass when it can be.
      if (msg.format === 'json' && msg.filter.trim() === '' && state.bytes && state.bytes.length <= WORKER_FORMAT_LIMIT && fns.layoutJsonBytes) {
        if (fns.sendFirstRows && fns.layoutJsonPrefix && state.bytes.length >= 4 * FIRST_ROWS_PREFIX) {
          const first = fns.layoutJsonPrefix(state.bytes, FIRST_ROWS_PREFIX);
          if (first) fns.sendFirstRows(laid(first.layout, true));
        }
        const fast = fns.layoutJsonBytes(state.bytes);
        if (fast) {
          // The bytes go to the page; search reads a copy of them.
          state.shown = { ascii: fast.layout.bytes.slice(), charStarts: fast.charStarts, layoutId: msg.layoutId };
          return laid(fast.layout);
        }
      }
      const body = bodyText(state) ?? '';
      // Only JSON needs the parsed value; other formats leave it unmade.
      const parsed = msg.format === 'json' ? parsedBody(state) : undefined;
      const text = shownText(body, msg.format, msg.filter, parsed, WORKER_FORMAT_LIMIT);
      const { layout, charStarts } = fns.layoutText(text);
      state.shown = { text, charStarts, layoutId: msg.layoutId };
      return laid(layout);
    }
    case 'find': {
      const shown = state.shown;
      const match = shown && shown.layoutId === msg.layoutId ? fns.findInText(shownTextOf(shown), shown.charStarts, msg.query, msg.from) : null;
      return { message: { type: 'find', seq: msg.seq, match }, transfer: [] };
    }
    case 'suggest': {
      const suggestions = msg.bodyId === state.bodyId ? suggestionsIn(parsedBody(state), msg.typed) : [];
      return { message: { type: 'suggest', seq: msg.seq, suggestions }, transfer: [] };
    }
  }
  return null;
}
