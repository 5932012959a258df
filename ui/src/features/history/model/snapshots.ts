import type { KeyValueRow } from '@/components/keyValue/rows';
import { isSecretHeaderName } from '@/services/redact';
import type { RequestSnapshot } from '../api';
import { MASK, isReferenceOnly } from '@/services/secretMask';

// The snapshot data format and the rules that keep secrets out of it: a
// snapshot syncs to the team, so credentials are kept only in their
// unresolved `{{...}}` form and otherwise masked.

export const FROZEN_MEMBERS = [
  'kind',
  'protocol',
  'method',
  'url',
  'queryParams',
  'pathParams',
  'headers',
  'bodyType',
  'rawContentType',
  'body',
  'bodyFormData',
  'bodyUrlEncoded',
  'authType',
  'authBearerToken',
  'authBasicUsername',
  'authBasicPassword',
  'authOAuth2ProfileId',
  'bodySchema',
  'headersShowDefault',
  'preRequestScript',
  'postResponseScript',
] as const;

export type FrozenRequest = Record<string, unknown>;

const keepTemplate = (v: unknown) => (typeof v === 'string' && v !== '' && !isReferenceOnly(v) ? MASK : v);

function maskHeaderRows(rows: unknown): unknown {
  if (!Array.isArray(rows)) return rows;
  return rows.map((r: KeyValueRow) =>
    r && typeof r === 'object' && isSecretHeaderName(String(r.key ?? '')) ? { ...r, value: keepTemplate(r.value) } : r,
  );
}

/** The request of a tab as a snapshot keeps it (members the tab lacks are left out). */
export function freezeRequest(tab: Record<string, unknown>): FrozenRequest {
  const out: FrozenRequest = {};
  for (const k of FROZEN_MEMBERS) if (k in tab && tab[k] !== undefined) out[k] = tab[k];
  if ('headers' in out) out.headers = maskHeaderRows(out.headers);
  if ('authBearerToken' in out) out.authBearerToken = keepTemplate(out.authBearerToken);
  if ('authBasicPassword' in out) out.authBasicPassword = keepTemplate(out.authBasicPassword);
  return out;
}

/** The shown response as a snapshot keeps it: cookies and credential headers masked. */
export function freezeResponse(response: Record<string, unknown>): Record<string, unknown> {
  const out = { ...response };
  if (out.headers && typeof out.headers === 'object') {
    const h: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(out.headers as Record<string, unknown>)) h[k] = isSecretHeaderName(k) ? MASK : v;
    out.headers = h;
  }
  if (Array.isArray(out.setCookieHeaders)) out.setCookieHeaders = out.setCookieHeaders.map(() => MASK);
  return out;
}

export interface SnapshotData {
  version?: unknown;
  request: FrozenRequest;
  response: Record<string, unknown>;
}

// Snapshots saved before the response's keys took the wire's camelCase hold
// elapsed_ms and set_cookie_headers; they read as the keys of today.
const OLD_RESPONSE_KEYS: [string, string][] = [
  ['elapsed_ms', 'elapsedMs'],
  ['set_cookie_headers', 'setCookieHeaders'],
];

function withResponseKeys(response: Record<string, unknown>): Record<string, unknown> {
  if (!OLD_RESPONSE_KEYS.some(([old]) => old in response)) return response;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(response)) {
    const now = OLD_RESPONSE_KEYS.find(([old]) => old === k)?.[1];
    if (!now) out[k] = v;
    else if (!(now in response)) out[now] = v;
  }
  return out;
}

export function parseSnapshotData(text: string): SnapshotData | null {
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    const o = v as Record<string, unknown>;
    if (o.request === null || o.request === undefined || o.response === null || o.response === undefined) return null;
    if (typeof o.response === 'object' && !Array.isArray(o.response)) o.response = withResponseKeys(o.response as Record<string, unknown>);
    return o as unknown as SnapshotData;
  } catch {
    return null;
  }
}

/** Newest first; equal times keep their order. */
export const newestFirst = (list: RequestSnapshot[]) => [...list].sort((a, b) => b.createdAt - a.createdAt);

export function snapshotStatusColour(status: number): string {
  if (status >= 200 && status <= 299) return 'var(--color-status-success)';
  if (status >= 400) return 'var(--color-status-error)';
  if (status === 0) return 'var(--color-text-muted)';
  return 'var(--color-status-warning)';
}
