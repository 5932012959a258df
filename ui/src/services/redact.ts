// Masks secrets in texts the UI shows, copies or sends (crash reports, sync
// error excerpts, tool results). The same rules, in the same order, run on
// the native side; keep the two lists in step.

interface Rule {
  pattern: RegExp;
  replacement: string;
}

const RULES: readonly Rule[] = [
  // A password in a URL's user-info ("scheme://user:pass@host") runs to the last
  // "@" before the host and stops at "/" or white space; it goes first so no
  // later rule cuts the URL at a "?" or "#" inside the password.
  {
    pattern: /\b([a-z][a-z0-9+.-]*:\/\/[^\s/?#@:"'<>]*):[^\s/"'<>]+@/gi,
    replacement: '$1:[REDACTED]@',
  },
  {
    pattern:
      /(access_token|refresh_token|id_token|client_secret|code|token|api[_-]?key|private[_-]?key|password|passwd|pwd|secret|assertion|session)=[^&\s"'<>]+/gi,
    replacement: '$1=[REDACTED]',
  },
  {
    // An escaped quote inside the value does not end it.
    pattern:
      /"(accessToken|refreshToken|idToken|access_token|refresh_token|id_token|password|passwd|pwd|secret|client_secret|token|api[_-]?key|private[_-]?key|authorization|proxy-authorization|x-vault-token|x-amz-security-token|x-api-key|cookie|set-cookie)"\s*:\s*"(?:[^"\\]|\\.)*"/gi,
    replacement: '"$1":"[REDACTED]"',
  },
  {
    pattern:
      /(authorization|proxy-authorization|x-vault-token|x-amz-security-token|x-api-key|cookie|set-cookie)\s*[:=]\s*[^\r\n]+/gi,
    replacement: '$1: [REDACTED]',
  },
  { pattern: /\bbearer\s+[a-z0-9\-._~+/]+=*/gi, replacement: 'Bearer [REDACTED]' },
  {
    pattern: /\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\b/g,
    replacement: '[REDACTED_JWT]',
  },
  { pattern: /brevane:\/\/([^\s"'<>?#]*)\?[^\s"'<>#]*/g, replacement: 'brevane://$1?[REDACTED]' },
  { pattern: /(https?:\/\/[^\s"'<>?#]+)\?[^\s"'<>#]*/g, replacement: '$1?[REDACTED]' },
  { pattern: /(AKIA|ASIA)[A-Z0-9]{16}/g, replacement: '[REDACTED_KEY]' },
  { pattern: /(sk|xox[bpsa]|ghp|gho|glpat)-[A-Za-z0-9_-]{16,}/g, replacement: '[REDACTED_KEY]' },
  // Code-host tokens are written with an underscore ("ghp_...").
  { pattern: /\b(?:gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{16,})/g, replacement: '[REDACTED_KEY]' },
];

// `$1` is the only placeholder; every other character of a replacement is
// literal, so "$" followed by anything else must not be expanded.
function expand(replacement: string, group1: string | undefined): string {
  return replacement.split('$1').join(group1 ?? '');
}

export function redactSecrets<T extends string | null | undefined>(text: T): T {
  if (text === null || text === undefined || text === '') return text;
  let out: string = text;
  for (const rule of RULES) {
    out = out.replace(rule.pattern, (_match, g1: string | undefined) => expand(rule.replacement, g1));
  }
  return out as T;
}

// Headers whose whole value is a credential: kept stores show the mask in their place.
const SECRET_HEADER_NAMES = new Set([
  'authorization',
  'proxy-authorization',
  'x-vault-token',
  'x-amz-security-token',
  'x-api-key',
  'cookie',
  'set-cookie',
]);

export function isSecretHeaderName(name: string): boolean {
  return SECRET_HEADER_NAMES.has(name.trim().toLowerCase());
}
