import type { HistoryEntry } from '@/stores/useHistoryStore';
import { isSecretHeaderName } from '@/services/redact';
import { MASK, isReferenceOnly, secretMasker, sendSecretValues, type SecretMasker } from '@/services/secretMask';
import type { AddHistoryArgs, HistoryHeader, HistoryRow } from '../api';

// Pure rules of the history: how a stored row becomes an in-memory entry, and
// how a send is made safe to keep.

function headerObject(rows: HistoryHeader[] | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  // A later row with the same name wins, as the response viewer shows it.
  for (const h of rows ?? []) out[h.key] = h.value;
  return out;
}

export function historyRowToEntry(row: HistoryRow): HistoryEntry {
  const request: HistoryEntry['request'] = { method: row.method, url: row.url, headers: headerObject(row.request_headers) };
  if (row.body !== null && row.body !== undefined) request.body = row.body;
  const response: HistoryEntry['response'] = {
    status: row.status ?? 0,
    headers: headerObject(row.response_headers),
    body: row.response_body ?? row.error ?? '',
    elapsed_ms: row.elapsed_ms ?? 0,
    size: row.response_size ?? 0,
  };
  if (row.error !== null && row.error !== undefined) response.error = row.error;
  const entry: HistoryEntry = { id: row.id, timestamp: row.created_at, request, response };
  const protocol = sentKind(row.protocol);
  if (protocol) entry.protocol = protocol;
  return entry;
}

/** The request kinds history reopens in their own editor; plain HTTP is the default. */
const KINDS_OF_OWN = new Set(['graphql', 'grpc']);

/** The kind a send is kept under: "graphql" or "grpc", or undefined for plain HTTP. */
export function sentKind(kind: string | null | undefined): string | undefined {
  const k = (kind ?? '').trim().toLowerCase();
  return KINDS_OF_OWN.has(k) ? k : undefined;
}

/** The fields of the tab that reopens a history entry: the kind it was sent as, with what that kind edits. */
export function historyTabFields(e: Pick<HistoryEntry, 'request' | 'protocol'>): Record<string, unknown> {
  const { method, url, body } = e.request;
  const name = url || 'Request';
  if (e.protocol === 'graphql') {
    const meta: Record<string, unknown> = {};
    try {
      const sent = JSON.parse(body ?? '') as { query?: unknown; variables?: unknown };
      if (typeof sent.query === 'string') meta.graphqlQuery = sent.query;
      if (sent.variables !== undefined && sent.variables !== null) meta.graphqlVariables = JSON.stringify(sent.variables, null, 2);
    } catch {
      // a body that is not the JSON a GraphQL send makes: the query stays empty
    }
    return { kind: 'graphql', name, method, url, meta };
  }
  if (e.protocol === 'grpc') {
    // The call went to <base>/<package.Service>/<Method>: the editor keeps the three apart.
    const m = /^(.*?)\/([A-Za-z_][\w.]*)\/([A-Za-z_]\w*)\/?$/.exec(url);
    const meta: Record<string, unknown> = {};
    let base = url;
    if (m && /^[a-z][\w+.-]*:\/\/[^/]+/i.test(m[1])) {
      base = m[1];
      meta.grpcSelectedService = m[2];
      meta.grpcSelectedMethod = m[3];
    }
    if (body !== undefined) meta.grpcRequestBody = body;
    return { kind: 'grpc', name, method, url: base, meta };
  }
  return { kind: 'http', name, method, url };
}

export { MASK };

/**
 * What the pipeline knows about where the sent values came from. `secrets`
 * are the values to mask (vault entries, secret variables, auth settings,
 * OAuth tokens); `templates` are the header values as the user wrote them
 * (`{{...}}` unresolved), by header name.
 */
export interface HistorySecrets {
  secrets?: readonly (string | null | undefined)[];
  templates?: Readonly<Record<string, string>>;
}

function templateFor(templates: HistorySecrets['templates'], name: string): string | undefined {
  if (!templates) return undefined;
  const lower = name.toLowerCase();
  for (const [k, v] of Object.entries(templates)) if (k.toLowerCase() === lower) return v;
  return undefined;
}

/**
 * Headers as history keeps them: credential headers show the user's own
 * `{{...}}` form when there is one and the mask otherwise; known secret
 * values are masked wherever they stand.
 */
function maskHeaders(
  headers: Record<string, string> | null | undefined,
  masker: SecretMasker,
  templates?: HistorySecrets['templates'],
): Record<string, string> {
  const out = masker.headers(headers);
  for (const name of Object.keys(out)) {
    const template = templateFor(templates, name);
    if (isSecretHeaderName(name) && isReferenceOnly(template)) out[name] = template as string;
  }
  return out;
}

export interface MaskedSend {
  request: HistoryEntry['request'];
  mask: (text: string) => string;
  maskResponseHeaders: (h: Record<string, string> | null | undefined) => Record<string, string>;
}

/** The request of a send made safe to keep, and the maskers for what came back. */
export function maskSend(
  request: { method: string; url: string; headers?: Record<string, string> | null; body?: string | null },
  known: HistorySecrets = {},
): MaskedSend {
  // What the credential headers carried is secret wherever an echo shows it.
  // A credential header the pipeline masked already carries the mask alone:
  // the mask is no secret, and leaving it out spares a pass over the body.
  const masker = secretMasker(sendSecretValues({ headers: request.headers, values: known.secrets ?? [] }).filter((v) => v !== MASK));
  const masked: HistoryEntry['request'] = {
    method: request.method,
    url: masker.text(request.url),
    headers: maskHeaders(request.headers, masker, known.templates),
  };
  if (request.body !== null && request.body !== undefined) masked.body = masker.text(request.body);
  return { request: masked, mask: masker.text, maskResponseHeaders: (h) => maskHeaders(h, masker) };
}

export const headerPairs = (headers: Record<string, string>): { key: string; value: string }[] =>
  Object.entries(headers).map(([key, value]) => ({ key, value }));

/** The `add_history` arguments of an in-memory entry. */
export function entryToAddArgs(id: string, workspaceId: string, entry: Omit<HistoryEntry, 'id' | 'timestamp'>): AddHistoryArgs {
  const { request, response } = entry;
  const base: AddHistoryArgs = {
    id,
    workspaceId,
    method: request.method,
    url: request.url,
    body: request.body ?? null,
    status: response.status,
    requestHeaders: headerPairs(request.headers),
  };
  if (entry.protocol) base.protocol = entry.protocol;
  if (response.error !== undefined) return { ...base, error: response.error };
  return {
    ...base,
    responseBody: response.body,
    elapsedMs: response.elapsed_ms,
    responseSize: response.size,
    responseHeaders: headerPairs(response.headers),
  };
}
