/** An unsigned JSON Web Token with the given claims, for tests. */
export function makeJwt(claims: Record<string, unknown>): string {
  const enc = (o: unknown) => {
    const bytes = new TextEncoder().encode(JSON.stringify(o));
    return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  };
  return `${enc({ alg: 'none', typ: 'JWT' })}.${enc(claims)}.sig`;
}
