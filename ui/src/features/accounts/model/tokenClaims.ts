/** The claims of a JSON Web Token, read without checking its signature; null when unreadable. */
export function readTokenClaims(token: string): Record<string, unknown> | null {
  try {
    const first = token.indexOf('.');
    if (first < 0) return null;
    const second = token.indexOf('.', first + 1);
    if (second < 0) return null;
    let b64 = token.slice(first + 1, second).replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    const binary = atob(b64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const parsed: unknown = JSON.parse(new TextDecoder().decode(bytes));
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** Milliseconds since the epoch at which the token expires, when it says. */
export function tokenExpiry(token: string): number | undefined {
  const exp = readTokenClaims(token)?.exp;
  return typeof exp === 'number' ? exp * 1000 : undefined;
}
