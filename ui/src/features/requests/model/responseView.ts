// What the response panel derives from a response: status line, time and
// size texts, the body format from the content type, and the small JSONPath
// subset of the body filter with its suggestions.
import { formatHtml, formatJson, formatXml } from './format';

const STATUS_TEXTS: Record<number, string> = {
  200: 'OK', 201: 'Created', 202: 'Accepted', 204: 'No Content', 301: 'Moved Permanently', 302: 'Found',
  303: 'See Other', 304: 'Not Modified', 307: 'Temporary Redirect', 308: 'Permanent Redirect', 400: 'Bad Request',
  401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 405: 'Method Not Allowed', 406: 'Not Acceptable',
  409: 'Conflict', 410: 'Gone', 415: 'Unsupported Media Type', 418: "I'm a Teapot", 422: 'Unprocessable Entity',
  429: 'Too Many Requests', 500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway',
  503: 'Service Unavailable', 504: 'Gateway Timeout',
};

export function statusLine(code: number): string {
  const text = STATUS_TEXTS[code];
  return text ? `${code} ${text}` : String(code);
}

export type StatusTone = 'success' | 'warning' | 'error';
export function statusTone(code: number): StatusTone {
  if (code >= 200 && code <= 299) return 'success';
  if (code >= 400) return 'error';
  return 'warning';
}

const finiteNonNegative = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;

export function formatTime(ms: unknown): string {
  if (!finiteNonNegative(ms)) return '0 ms';
  if (ms < 1000) {
    return `${Math.round(ms)} ms`;
  }
  return `${(ms / 1000).toFixed(2)} s`;
}

export function formatSize(bytes: unknown): string {
  if (!finiteNonNegative(bytes)) return '0 B';
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${v >= 100 ? Math.round(v) : v.toFixed(1)} ${units[u]}`;
}

export type BodyFormat = 'json' | 'xml' | 'html' | 'raw';

export function contentTypeOf(headers: Record<string, string> | undefined | null): string {
  if (!headers) return '';
  let v = headers['content-type'] ?? headers['Content-Type'];
  if (v === undefined) {
    const k = Object.keys(headers).find((n) => n.toLowerCase() === 'content-type');
    v = k ? headers[k] : '';
  }
  return String(v ?? '').toLowerCase().split(';')[0].trim();
}

export function bodyFormatFor(headers: Record<string, string> | undefined | null): BodyFormat {
  const ct = contentTypeOf(headers);
  if (ct.includes('json')) return 'json';
  if (ct.includes('xml')) return 'xml';
  if (ct.includes('html')) return 'html';
  return 'json';
}

const MISSING = Symbol('missing');

export function evaluatePath(value: unknown, path: string): unknown | typeof MISSING {
  const p = path.trim();
  if (p === '' || p === '$') return value;
  if (!p.startsWith('$.')) return MISSING;
  let cur: unknown = value;
  for (const piece of p.slice(2).split('.').filter(Boolean)) {
    if (Array.isArray(cur)) {
      if (!/^\d+$/.test(piece) || Number(piece) >= cur.length) return MISSING;
      cur = cur[Number(piece)];
    } else if (cur !== null && typeof cur === 'object' && Object.prototype.hasOwnProperty.call(cur, piece)) {
      cur = (cur as Record<string, unknown>)[piece];
    } else return MISSING;
  }
  return cur;
}

/** The text the body view shows for a JSON body under a filter. */
export function filteredBody(body: string, filter: string, parsed: unknown = parseOrMissing(body)): string {
  if (parsed === MISSING) return body;
  const v = evaluatePath(parsed, filter);
  if (v === MISSING) return `// No value at path: ${filter}`;
  if (typeof v === 'string') return v;
  return JSON.stringify(v, null, 2) ?? 'undefined';
}

export function pathSuggestions(body: string, typed: string): string[] {
  return suggestionsIn(parseOrMissing(body), typed);
}

/** The parsed body, or MISSING when it is not JSON. */
export function parseOrMissing(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch {
    return MISSING;
  }
}

/** Path suggestions over a body already parsed by `parseOrMissing`. */
export function suggestionsIn(parsed: unknown, typed: string): string[] {
  if (parsed === MISSING || parsed === null || typeof parsed !== 'object') return [];
  let prefix = '$';
  let segment = typed;
  if (typed.startsWith('$.')) {
    const dot = typed.lastIndexOf('.');
    prefix = dot === 1 ? '$' : typed.slice(0, dot);
    segment = typed.slice(dot + 1);
  }
  const at = evaluatePath(parsed, prefix);
  if (at === MISSING || at === null || typeof at !== 'object') return [];
  const keys = Array.isArray(at) ? at.map((_, i) => String(i)) : Object.keys(at);
  const seg = segment.toLowerCase();
  return keys
    .filter((k) => seg === '' || seg === '.' || k.toLowerCase().startsWith(seg))
    .map((k) => (prefix === '$' ? `$.${k}` : `${prefix}.${k}`));
}

/** Bodies above this are formatted beyond 2 MB only off the page's thread. */
export const FORMAT_LIMIT = 8 * 1024 * 1024;

/**
 * The text the body view shows for a format and a filter. `parsed` is the
 * body parsed once by `parseOrMissing`, when the caller keeps it. `formatLimit`
 * bounds the bodies that are formatted at all (a bigger one is shown as it
 * came); off the page's thread it can be higher.
 */
export function shownText(body: string, format: BodyFormat, filter: string, parsed?: unknown, formatLimit = FORMAT_LIMIT): string {
  if (format === 'json' && filter.trim() !== '') return filteredBody(body, filter, parsed === undefined ? parseOrMissing(body) : parsed);
  if (body.length > formatLimit) return body;
  if (format === 'json') {
    if (parsed === undefined) return formatJson(body);
    return parsed === MISSING || body.trim() === '' ? body : JSON.stringify(parsed, null, 2);
  }
  if (format === 'xml') return formatXml(body);
  if (format === 'html') return formatHtml(body);
  return body;
}

/** Format of a message text: JSON when it parses, XML by its first character. */
export function detectMessageFormat(data: string): 'text' | 'json' | 'xml' {
  const t = String(data ?? '').trim();
  if (!t) return 'text';
  if (t[0] === '{' || t[0] === '[') {
    try {
      JSON.parse(t);
      return 'json';
    } catch {
      // fall through
    }
  }
  return t[0] === '<' ? 'xml' : 'text';
}
