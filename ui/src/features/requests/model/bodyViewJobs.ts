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
  parsed?: unknown;
  shown?: { text: string; charStarts: Uint32Array; layoutId: number };
}

export type BodyViewRequest =
  | { type: 'body'; bodyId: number; body: string }
  | { type: 'layout'; bodyId: number; layoutId: number; format: BodyFormat; filter: string }
  | { type: 'find'; layoutId: number; seq: number; query: string; from: number }
  | { type: 'suggest'; bodyId: number; seq: number; typed: string };

export type BodyViewReply =
  | { type: 'layout'; layoutId: number; layout: BodyLayout | null }
  | { type: 'find'; seq: number; match: (Match & { offset: number }) | null }
  | { type: 'suggest'; seq: number; suggestions: string[] };

function parsedBody(state: BodyViewState): unknown {
  if (state.parsed === undefined) state.parsed = parseOrMissing(state.body ?? '');
  return state.parsed;
}

export function handleBodyViewMessage(
  state: BodyViewState,
  msg: BodyViewRequest,
  fns: { layoutText: typeof LayoutText; findInText: typeof FindInText },
): { message: BodyViewReply; transfer: Transferable[] } | null {
  switch (msg.type) {
    case 'body':
      state.bodyId = msg.bodyId;
      state.body = msg.body;
      state.parsed = undefined;
      state.shown = undefined;
      return null;
    case 'layout': {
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
