import { isSecretHeaderName } from './redact';

// The one rule for keeping secrets out of what the program keeps or hands
// out (history, snapshots, exports): every value known to be secret is
// replaced by the mask wherever it stands, and credential headers lose their
// whole value. What counts as secret is gathered by the caller (it knows the
// send, the vaults, the variables); this module only needs the values.

export const MASK = '[REDACTED]';

// Shorter values would mask unrelated text everywhere ("42" in every port
// and id); the empty text would mask between every character.
export const MIN_SECRET_LENGTH = 3;

// A `{{name}}` reference names a value, it is never the value itself.
// References alone, optionally after one scheme word ("Bearer {{token}}").
const ONLY_REFERENCES = /^\s*(?:[A-Za-z][\w-]*\s+)?(?:\{\{[^{}]+\}\}\s*)+$/;

/**
 * Whether a text is made of `{{...}}` references only, optionally after a
 * scheme word: it holds no value of its own and may be kept where values are
 * not ("Bearer {{token}}" yes, "abc{{x}}" no).
 */
export function isReferenceOnly(text: unknown): boolean {
  return typeof text === 'string' && ONLY_REFERENCES.test(text);
}

// The forms a value takes once it is put into a request: as typed, percent-
// encoded into a query or form body, percent-encoded into a path (the client
// keeps "/" there, as a server then echoes it), and escaped inside a JSON string.
function formsOf(value: string): string[] {
  const forms = [value];
  try {
    forms.push(encodeURIComponent(value), encodeURI(value));
  } catch {
    // a lone surrogate has no percent-encoded form
  }
  forms.push(JSON.stringify(value).slice(1, -1));
  return forms;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export interface SecretMasker {
  /** True when there is at least one value to mask. */
  readonly active: boolean;
  /** The text with every known secret replaced by the mask. */
  text(text: string): string;
  /** A copy with every text inside masked; keys, numbers and flags stay. */
  deep<T>(value: T): T;
  /** Headers as they may be kept: credential headers masked whole, every other value masked by `text`. */
  headers(headers: Record<string, string> | null | undefined): Record<string, string>;
}

/** A masker for a set of secret values; empty and too short values are ignored. */
export function secretMasker(values: Iterable<string | null | undefined>): SecretMasker {
  const forms = new Set<string>();
  for (const v of values) {
    if (typeof v !== 'string' || v.length < MIN_SECRET_LENGTH) continue;
    for (const f of formsOf(v)) if (f.length >= MIN_SECRET_LENGTH) forms.add(f);
  }
  // One pass, longest first: a secret that is part of a longer one never
  // leaves the rest of the longer one behind, and the mask text itself is
  // never searched again (a secret such as "ACT" cannot cut into it).
  const pattern = forms.size ? new RegExp([...forms].sort((a, b) => b.length - a.length).map(escapeRegExp).join('|'), 'g') : null;
  const text = (s: string) => (pattern && typeof s === 'string' && s !== '' ? s.replace(pattern, MASK) : s);
  const deep = <T>(value: T): T => {
    if (!pattern) return value;
    const walk = (v: unknown): unknown => {
      if (typeof v === 'string') return text(v);
      if (Array.isArray(v)) return v.map(walk);
      if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
      return v;
    };
    return walk(value) as T;
  };
  const headers = (h: Record<string, string> | null | undefined) => {
    const out: Record<string, string> = {};
    for (const [name, value] of Object.entries(h ?? {})) out[name] = isSecretHeaderName(name) ? MASK : text(String(value));
    return out;
  };
  return { active: pattern !== null, text, deep, headers };
}

/** The credential part of an Authorization value ("Bearer abc" gives "abc"); a value without a scheme is itself. */
export function credentialOf(value: string): string {
  const m = /^\s*\S+\s+(\S[\s\S]*)$/.exec(value);
  return (m ? m[1] : value).trim();
}

/** What a send knows about where its values came from. */
export interface SendSecretSources {
  /** The variables the send was resolved with. */
  variables?: Readonly<Record<string, string>>;
  /** Names of variables marked secret, in any scope; vault references ("vault:...") always count. */
  secretNames?: Iterable<string>;
  /** The headers as sent: the values of credential headers are secrets wherever else they show. */
  headers?: Readonly<Record<string, string>> | null;
  /** Other values known to be secret: resolved auth settings, OAuth tokens. */
  values?: Iterable<string | null | undefined>;
}

/** The secret values of one send. */
export function sendSecretValues(sources: SendSecretSources): string[] {
  const out: string[] = [];
  const secretNames = new Set([...(sources.secretNames ?? [])].map((n) => n.trim()));
  for (const [name, value] of Object.entries(sources.variables ?? {}))
    if (name.startsWith('vault:') || secretNames.has(name)) out.push(value);
  for (const [name, value] of Object.entries(sources.headers ?? {})) {
    if (!isSecretHeaderName(name) || typeof value !== 'string') continue;
    out.push(value, credentialOf(value));
  }
  for (const v of sources.values ?? []) if (typeof v === 'string') out.push(v);
  return out;
}
