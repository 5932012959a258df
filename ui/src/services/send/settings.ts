// The per-kind request settings, how a request inherits them from its
// folders, collection and workspace, and what they become as options of the
// native HTTP client.

import type { HttpRequestOptions } from '@/platform/commands.gen';

export interface SettingField {
  key: string;
  label: string;
  description: string;
  type: 'boolean' | 'select' | 'multiselect' | 'number' | 'text';
  options?: { value: string; label: string }[];
  min?: number;
  max?: number;
  unit?: string;
  placeholder?: string;
  default: unknown;
  validate?: (value: unknown) => string | undefined;
}

const HTTP_FIELDS: SettingField[] = [
  {
    key: 'httpVersion',
    label: 'HTTP version',
    type: 'select',
    options: [
      { value: 'auto', label: 'Auto' },
      { value: 'http1', label: 'HTTP/1.x' },
      { value: 'http2', label: 'HTTP/2' },
    ],
    default: 'auto',
    description: 'Protocol version used for the request. Auto negotiates HTTP/2 over TLS (ALPN) and falls back to HTTP/1.1.',
  },
  {
    key: 'verifySsl',
    label: 'Enable SSL certificate verification',
    type: 'boolean',
    default: true,
    description: "Verify the server's TLS certificate. Turn off to call hosts with self-signed or expired certificates.",
  },
  {
    key: 'followRedirects',
    label: 'Automatically follow redirects',
    type: 'boolean',
    default: true,
    description: 'Follow 3xx responses. When off, the redirect response itself is returned.',
  },
  {
    key: 'followOriginalMethod',
    label: 'Follow original HTTP method',
    type: 'boolean',
    default: false,
    description: 'Keep the original method and body on a 301/302 redirect instead of switching to GET (303 always switches to GET).',
  },
  {
    key: 'followAuthHeader',
    label: 'Follow Authorization header',
    type: 'boolean',
    default: false,
    description: 'Keep the Authorization header when a redirect points to a different host.',
  },
  {
    key: 'removeRefererOnRedirect',
    label: 'Remove referer header on redirect',
    type: 'boolean',
    default: false,
    description: "Don't send a Referer header with the URL of the previous hop when following a redirect.",
  },
  {
    key: 'maxRedirects',
    label: 'Maximum number of redirects',
    type: 'number',
    min: 0,
    max: 100,
    default: 10,
    description: 'Stop following redirects after this many hops.',
  },
  {
    key: 'encodeUrl',
    label: 'Encode URL automatically',
    type: 'boolean',
    default: true,
    description:
      'Percent-encode the query parameters and path variables before sending, keeping sequences that are already encoded (%XX) intact. When off they are sent as typed — the URL parser still escapes characters that can never appear in a URL, such as spaces.',
  },
  {
    key: 'disableCookieJar',
    label: 'Disable cookie jar',
    type: 'boolean',
    default: false,
    description: "Don't send stored cookies with this request and don't store cookies it sets.",
  },
  {
    key: 'timeoutMs',
    label: 'Request timeout',
    type: 'number',
    min: 0,
    unit: 'ms',
    default: 0,
    description: 'How long to wait for the whole response before giving up. 0 uses the default (300 000 ms).',
  },
  {
    key: 'tlsDisabledProtocols',
    label: 'TLS protocols disabled during handshake',
    type: 'multiselect',
    options: [
      { value: 'TLSv1.2', label: 'TLS v1.2' },
      { value: 'TLSv1.3', label: 'TLS v1.3' },
    ],
    default: [],
    description: 'TLS versions that must not be negotiated. Only TLS 1.2 and 1.3 are supported, so at least one must stay enabled.',
    validate: (v) =>
      Array.isArray(v) && v.includes('TLSv1.2') && v.includes('TLSv1.3') ? 'At least one TLS version must stay enabled.' : undefined,
  },
];

const WS_FIELDS: SettingField[] = [
  {
    key: 'autoReconnect',
    label: 'Auto-reconnect on disconnect',
    type: 'boolean',
    default: false,
    description: 'Reconnect automatically when the server closes the connection or it drops.',
  },
  {
    key: 'reconnectIntervalMs',
    label: 'Reconnect interval',
    type: 'number',
    min: 100,
    unit: 'ms',
    default: 3000,
    description: 'Delay before each reconnect attempt.',
  },
  {
    key: 'messageType',
    label: 'Message type',
    type: 'select',
    options: [
      { value: 'text', label: 'Text' },
      { value: 'binary', label: 'Binary' },
    ],
    default: 'text',
    description: 'Send messages as text frames or as binary (UTF-8 bytes) frames.',
  },
];

const MQTT_FIELDS: SettingField[] = [
  {
    key: 'clientId',
    label: 'Client ID',
    type: 'text',
    placeholder: 'auto-generated if empty',
    default: '',
    description: 'MQTT client identifier sent on CONNECT. Leave empty for an auto-generated one.',
  },
];

export const SETTINGS_BY_KIND: Record<string, SettingField[]> = {
  http: HTTP_FIELDS,
  graphql: HTTP_FIELDS,
  grpc: HTTP_FIELDS.filter((f) => f.key !== 'encodeUrl'),
  websocket: WS_FIELDS,
  mqtt: MQTT_FIELDS,
};

export const settingsFor = (kind: string): SettingField[] => SETTINGS_BY_KIND[kind] ?? [];

export type SettingSource =
  | { level: 'request' | 'default'; name: '' }
  | { level: 'folder' | 'collection'; nodeId: string; name: string }
  | { level: 'workspace'; name: string };

export interface EffectiveSettings {
  values: Record<string, unknown>;
  sources: Record<string, SettingSource>;
}

export interface SettingsNode {
  id: string;
  name?: string;
  type?: string;
  parentId?: string | null;
  settings?: Record<string, Record<string, unknown> | undefined> | null;
}

export interface ResolveSettingsArgs {
  ownValues?: Record<string, unknown> | null;
  startNodeId?: string | null;
  includeStartNode?: boolean;
  getNode: (id: string) => SettingsNode | undefined | null;
  workspace?: { name?: string; settings?: Record<string, Record<string, unknown> | undefined> | null } | null;
}

const present = (v: unknown) => v !== null && v !== undefined;

export function resolveSettings(kind: string, args: ResolveSettingsArgs): EffectiveSettings {
  const fields = settingsFor(kind);
  const values: Record<string, unknown> = {};
  const sources: Record<string, SettingSource> = {};
  if (fields.length === 0) return { values, sources };
  const chain: SettingsNode[] = [];
  const start = args.startNodeId ? args.getNode(args.startNodeId) : null;
  if (start) {
    if (args.includeStartNode && start.type === 'folder') chain.push(start);
    let parentId = start.parentId;
    for (let steps = 0; parentId && steps < 1000; steps++) {
      const node = args.getNode(parentId);
      if (!node) break;
      chain.push(node);
      parentId = node.parentId;
    }
  }
  const own = args.ownValues ?? {};
  for (const f of fields) {
    if (Object.prototype.hasOwnProperty.call(own, f.key) && present(own[f.key])) {
      values[f.key] = own[f.key];
      sources[f.key] = { level: 'request', name: '' };
      continue;
    }
    const node = chain.find((n) => present(n.settings?.[kind]?.[f.key]));
    if (node) {
      values[f.key] = node.settings![kind]![f.key];
      sources[f.key] = { level: node.parentId ? 'folder' : 'collection', nodeId: node.id, name: node.name ?? '' };
      continue;
    }
    const ws = args.workspace?.settings?.[kind]?.[f.key];
    if (present(ws)) {
      values[f.key] = ws;
      sources[f.key] = { level: 'workspace', name: args.workspace?.name ?? '' };
      continue;
    }
    values[f.key] = f.default;
    sources[f.key] = { level: 'default', name: '' };
  }
  return { values, sources };
}

export function sourceLabel(source: SettingSource | undefined): string {
  if (!source || source.level === 'default') return 'Default';
  if (source.level === 'request') return 'This request';
  const word = { folder: 'Folder', collection: 'Collection', workspace: 'Workspace' }[source.level];
  if (source.level === 'workspace' && !source.name) return 'Workspace';
  return `${word} "${source.name}"`;
}

const finiteNonNeg = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

export function settingsToOptions(values: Record<string, unknown>): HttpRequestOptions {
  const o: HttpRequestOptions = { verifySsl: typeof values.verifySsl === 'boolean' ? values.verifySsl : true };
  if (finiteNonNeg(values.timeoutMs) && Math.floor(values.timeoutMs) > 0) o.timeoutMs = Math.floor(values.timeoutMs);
  if (typeof values.httpVersion === 'string') o.httpVersion = values.httpVersion;
  const flags = ['followRedirects', 'followOriginalMethod', 'followAuthHeader', 'removeRefererOnRedirect', 'disableCookieJar'] as const;
  for (const k of flags) {
    const v = values[k];
    if (typeof v === 'boolean') o[k] = v;
  }
  if (finiteNonNeg(values.maxRedirects)) o.maxRedirects = Math.floor(values.maxRedirects);
  const tls = values.tlsDisabledProtocols;
  if (Array.isArray(tls) && tls.length > 0) o.tlsDisabledProtocols = tls.filter((x): x is string => typeof x === 'string');
  return o;
}

/** Lists count as equal when they hold the same entries in any order. */
export function settingValuesEqual(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return false;
    const sa = [...a].map(String).sort();
    const sb = [...b].map(String).sort();
    return sa.every((x, i) => x === sb[i]);
  }
  return a === b;
}

/** The tab's settings after one change: a value equal to the inherited one is not kept. */
export function applySettingChange(
  own: Record<string, unknown> | undefined,
  key: string,
  value: unknown,
  inherited: unknown,
): Record<string, unknown> | undefined {
  const next = { ...(own ?? {}) };
  if (value === undefined || settingValuesEqual(value, inherited)) delete next[key];
  else next[key] = value;
  return Object.keys(next).length ? next : undefined;
}

/** What a number field commits: nothing for an entry that is not a number. */
export function commitNumber(text: string, field: SettingField): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  let r = Math.round(n);
  if (field.min !== undefined) r = Math.max(field.min, r);
  if (field.max !== undefined) r = Math.min(field.max, r);
  return r;
}
