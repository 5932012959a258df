import type { BodyFormat } from './responseView';
import { parseOrMissing, shownText, suggestionsIn } from './responseView';
import type { BodyLayout, Match, findInText as FindInText, layoutText as LayoutText } from './bodyLayout';

// The jobs of the large-body worker, as plain functions over its state, so
// that the page can run them itself where no worker can start.

/** Off the page's thread every body is formatted, up to this size. */
export const WORKER_FORMAT_LIMIT = 128 * 1024 * 1024;

export interface BodyViewState {
  bodyId?: number;
  body?: string;
  /** The body named by `bodyId` could not be read from where it was kept: the page must send it. */
  bodyMissing?: boolean;
  parsed?: unknown;
  shown?: { text: string; charStarts: Uint32Array; layoutId: number };
}

export type BodyViewRequest =
  | { type: 'body'; bodyId: number; body: string }
  /** The body to be read from where the shell keeps it, not sent as a copy. */
  | { type: 'bodyAt'; bodyId: number; url: string; headers: Record<string, string> }
  | { type: 'layout'; bodyId: number; layoutId: number; format: BodyFormat; filter: string }
  | { type: 'find'; layoutId: number; seq: number; query: string; from: number }
  | { type: 'suggest'; bodyId: number; seq: number; typed: string };

export type BodyViewReply =
  | { type: 'layout'; layoutId: number; layout: BodyLayout | null; needBody?: boolean }
  | { type: 'find'; seq: number; match: (Match & { offset: number }) | null }
  | { type: 'suggest'; seq: number; suggestions: string[] };

function parsedBody(state: BodyViewState): unknown {
  if (state.parsed === undefined) state.parsed = parseOrMissing(state.body ?? '');
  return state.parsed;
}

function holdBody(state: BodyViewState, bodyId: number, body: string | undefined): void {
  state.bodyId = bodyId;
  state.body = body;
  state.bodyMissing = body === undefined;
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
  let body: string | undefined;
  try {
    const res = await fetchFn(msg.url, { headers: msg.headers, cache: 'no-store' });
    if (res.ok) body = await res.text();
  } catch {
    // missing: the page sends it
  }
  holdBody(state, msg.bodyId, body);
}

export function handleBodyViewMessage(
  state: BodyViewState,
  msg: BodyViewRequest,
  fns: { layoutText: typeof LayoutText; findInText: typeof FindInText },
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
      if (msg.bodyId !== state.bodyId || state.body === undefined) return { message: { type: 'layout', layoutId: msg.layoutId, layout: null }, transfer: [] };
      const body = state.body;
      // Only JSON needs the parsed value; other formats leave it unmade.
      const parsed = msg.format === 'json' ? parsedBody(state) : undefined;
      const text = shownText(body, msg.format, msg.filter, parsed, WORKER_FORMAT_LIMIT);
      const { layout, charStarts } = fns.layoutText(text);
      state.shown = { text, charStarts, layoutId: msg.layoutId };
      return {
        message: { type: 'layout', layoutId: msg.layoutId, layout },
        transfer: [layout.bytes.buffer, layout.starts.buffer, layout.lineOf.buffer],
      };
    }
    case 'find': {
      const shown = state.shown;
      const match = shown && shown.layoutId === msg.layoutId ? fns.findInText(shown.text, shown.charStarts, msg.query, msg.from) : null;
      return { message: { type: 'find', seq: msg.seq, match }, transfer: [] };
    }
    case 'suggest': {
      const suggestions = msg.bodyId === state.bodyId ? suggestionsIn(parsedBody(state), msg.typed) : [];
      return { message: { type: 'suggest', seq: msg.seq, suggestions }, transfer: [] };
    }
  }
  return null;
}
