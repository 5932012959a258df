// {{name}} substitution of request text. The collection feature may hand the
// pipeline its own resolver (with dynamic variables); this is the plain rule.

export type Variables = Record<string, string>;
export type Substitute = (text: string, vars: Variables) => string;

export const plainSubstitute: Substitute = (text, vars) =>
  typeof text !== 'string'
    ? text
    : text.replace(/\{\{([^{}]+)\}\}/g, (whole, inner: string) => {
        const name = inner.trim();
        return name && Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole;
      });

/** Component encoding: UTF-8 percent-encoding of all but A-Z a-z 0-9 - _ . ! ~ * ' ( ). */
export const componentEncode = (s: string) => encodeURIComponent(s);

/** Percent-encodes text, keeping escapes (%XX) that are already there. */
export function encodeUrlPart(text: string): string {
  let out = '';
  const cps = Array.from(text);
  for (let i = 0; i < cps.length; i++) {
    const c = cps[i];
    if (c === '%' && /^[0-9A-Fa-f]$/.test(cps[i + 1] ?? '') && /^[0-9A-Fa-f]$/.test(cps[i + 2] ?? '')) {
      out += c + cps[i + 1] + cps[i + 2];
      i += 2;
    } else {
      try {
        out += encodeURIComponent(c);
      } catch {
        out += encodeURIComponent('\uFFFD');
      }
    }
  }
  return out;
}

/** Standard Base64 of the UTF-8 bytes of a text. */
export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}
