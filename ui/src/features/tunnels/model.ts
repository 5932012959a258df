// What the tunnel screens compute: local targets and subdomains as typed,
// the status colours and labels, and the statistics of a request list.
import type { TunnelRequestRecord, TunnelStatus } from './api';

export type UiStatus = TunnelStatus & { stoppedAt?: number };

/** The relay's public domain: a tunnel's public name is a label in front of it. */
export const PUBLIC_SUFFIX = '.share.brevane.app';

export const defaultStatus = (): UiStatus => ({
  status: 'stopped',
  publicUrl: null,
  subdomain: null,
  message: null,
  onlineSince: 0,
  requests: 0,
  failed: 0,
  bytesIn: 0,
  bytesOut: 0,
  wsOpened: 0,
  wsActive: 0,
});

export const isMockKey = (key: string) => key.startsWith('mock:');
export const isRunning = (s: Pick<UiStatus, 'status'> | undefined) => !!s && s.status !== 'stopped' && s.status !== 'error';

export function statusLook(status: string | undefined): { colour: string; label: string } {
  switch (status) {
    case 'online':
      return { colour: 'var(--color-status-success)', label: 'Online' };
    case 'connecting':
      return { colour: 'var(--color-status-warning)', label: 'Connecting…' };
    case 'reconnecting':
      return { colour: 'var(--color-status-warning)', label: 'Reconnecting…' };
    case 'error':
      return { colour: 'var(--color-status-error)', label: 'Error' };
    default:
      return { colour: 'var(--color-text-muted)', label: 'Stopped' };
  }
}

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

function parsePort(text: string): Parsed<number> {
  if (!/^[0-9]+$/.test(text)) return { ok: false, error: `invalid port: ${text}` };
  const n = Number(text);
  if (n < 1 || n > 65535) return { ok: false, error: `port out of range: ${text}` };
  return { ok: true, value: n };
}

function stripScheme(text: string, cutAt: RegExp): string {
  const at = text.indexOf('://');
  const rest = at >= 0 ? text.slice(at + 3) : text;
  const cut = rest.search(cutAt);
  return cut >= 0 ? rest.slice(0, cut) : rest;
}

export function parseLocalTarget(typed: string): Parsed<{ host: string; port: number }> {
  const trimmed = typed.trim();
  if (!trimmed) return { ok: false, error: 'target is empty' };
  const t = stripScheme(trimmed, /[/?#]/);
  if (!t) return { ok: false, error: 'target is empty' };
  const withPort = (host: string, portText: string): Parsed<{ host: string; port: number }> => {
    const p = parsePort(portText);
    return p.ok ? { ok: true, value: { host, port: p.value } } : p;
  };
  if (t.startsWith('[')) {
    const close = t.indexOf(']');
    if (close < 0) return { ok: false, error: `unterminated IPv6 literal: ${typed}` };
    if (close === 1) return { ok: false, error: `empty IPv6 literal: ${typed}` };
    const after = t.slice(close + 1);
    if (!after.startsWith(':')) return { ok: false, error: `missing port in target: ${typed}` };
    return withPort(t.slice(0, close + 1), after.slice(1));
  }
  if (t.startsWith(':')) return withPort('localhost', t.slice(1));
  const colon = t.lastIndexOf(':');
  if (colon >= 0) {
    if (colon === 0) return { ok: false, error: `missing host in target: ${typed}` };
    return withPort(t.slice(0, colon), t.slice(colon + 1));
  }
  if (/^[0-9]+$/.test(t)) return withPort('localhost', t);
  return { ok: false, error: `missing port in target: ${typed}` };
}

export function validateSubdomain(typed: string): Parsed<string> {
  const t = typed.trim().toLowerCase();
  if (!t) return { ok: false, error: 'subdomain is empty' };
  const cleaned = stripScheme(t, /[/?#:]/);
  const bad = { ok: false as const, error: `invalid subdomain: ${typed}` };
  if (!cleaned) return bad;
  for (const label of cleaned.split('.')) {
    if (!label || label.startsWith('-') || label.endsWith('-') || !/^[a-z0-9-]+$/.test(label)) return bad;
  }
  return { ok: true, value: cleaned };
}

export const isFailed = (r: Pick<TunnelRequestRecord, 'error' | 'status'>) => r.error !== null || r.status === 0 || r.status >= 500;

export function badgeColour(r: Pick<TunnelRequestRecord, 'error' | 'status'>, inDetails = false): string {
  if (isFailed(r)) return !inDetails && r.status >= 400 && r.status < 500 ? 'var(--color-status-warning)' : 'var(--color-status-error)';
  if (r.status >= 400 && r.status < 500) return 'var(--color-status-warning)';
  if (r.status >= 300 && r.status < 400) return 'var(--color-accent)';
  return 'var(--color-status-success)';
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function formatUptime(ms: number): string {
  if (ms <= 0) return '0s';
  const s = Math.floor(ms / 1000);
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

export function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return 0;
  const rank = Math.ceil((p / 100) * sorted.length);
  return sorted[Math.min(sorted.length, Math.max(1, rank)) - 1];
}

export interface Stats {
  reqPerSec: number;
  p50: number;
  p95: number;
  classes: [number, number, number, number];
  bytesIn: number;
  bytesOut: number;
  uptimeMs: number;
  counts: number[];
  durations: number[];
  bytes: number[];
}

export function computeStats(records: TunnelRequestRecord[], status: UiStatus | undefined, now: number): Stats {
  const live = records.filter((r) => !r.replayed);
  const end = (r: TunnelRequestRecord) => r.startedAt + r.durationMs;
  const recent = live.filter((r) => now - end(r) <= 10_000 && end(r) <= now).length;
  const durations = live
    .slice(0, 200)
    .map((r) => r.durationMs)
    .sort((a, b) => a - b);
  const classes: [number, number, number, number] = [0, 0, 0, 0];
  for (const r of records) {
    if (r.error !== null || r.status === 0) continue;
    const c = Math.floor(r.status / 100) - 2;
    if (c >= 0 && c < 4) classes[c]++;
  }
  const counts = new Array<number>(60).fill(0);
  const maxDur = new Array<number>(60).fill(0);
  const bytes = new Array<number>(60).fill(0);
  for (const r of live) {
    const age = Math.floor((now - end(r)) / 1000);
    if (age < 0 || age >= 60) continue;
    const b = 59 - age;
    counts[b]++;
    maxDur[b] = Math.max(maxDur[b], r.durationMs);
    bytes[b] += r.bytesIn + r.bytesOut;
  }
  const sum = (k: 'bytesIn' | 'bytesOut') => live.reduce((n, r) => n + r[k], 0);
  const since = status?.onlineSince ?? 0;
  return {
    reqPerSec: recent / 10,
    p50: percentile(durations, 50),
    p95: percentile(durations, 95),
    classes,
    bytesIn: status ? status.bytesIn : sum('bytesIn'),
    bytesOut: status ? status.bytesOut : sum('bytesOut'),
    uptimeMs: since ? Math.max(0, (status?.stoppedAt ?? now) - since) : 0,
    counts,
    durations: maxDur,
    bytes,
  };
}

export function randomSubdomain(): string {
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const all = letters + '0123456789';
  let s = letters[Math.floor(Math.random() * letters.length)];
  for (let i = 0; i < 7; i++) s += all[Math.floor(Math.random() * all.length)];
  return s;
}

/** The body viewer's format from a side's content type. */
export function bodyFormat(headers: Record<string, string[]>): 'json' | 'xml' | 'html' | 'raw' {
  const key = Object.keys(headers).find((k) => k.toLowerCase() === 'content-type');
  const ct = (key ? headers[key][0] : '') ?? '';
  if (ct.includes('json')) return 'json';
  if (ct.includes('xml')) return 'xml';
  if (ct.includes('html')) return 'html';
  return 'raw';
}

export function replayRequestOf(r: TunnelRequestRecord, requestBody: string) {
  const query = r.query ? (r.query.startsWith('?') ? r.query : `?${r.query}`) : '';
  return { method: r.method, path: r.path + query, headers: r.requestHeaders, body: requestBody === '' ? null : requestBody };
}
