import type { WsMessage } from '../useResponseStore';

// What the WebSocket log shows of its messages.

export type DirectionFilter = 'all' | 'out' | 'in';

/** Messages of one direction that contain the search text (any letter case), newest first. */
export function filterWsMessages(messages: WsMessage[], dir: DirectionFilter, search: string): WsMessage[] {
  const needle = search.trim().toLowerCase();
  const out: WsMessage[] = [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (dir !== 'all' && m.dir !== dir) continue;
    if (needle && !m.data.toLowerCase().includes(needle)) continue;
    out.push(m);
  }
  return out;
}

/** The data on one line: every run of white space one blank; a dash when empty. */
export function oneLine(data: string): string {
  const t = (data ?? '').replace(/\s+/g, ' ').trim();
  return t === '' ? '—' : t.length > 500 ? `${t.slice(0, 500)}…` : t;
}

export function timeOfDay(ts: number): string {
  const d = new Date(ts);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
