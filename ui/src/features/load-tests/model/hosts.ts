// Which hosts are private or loopback, and so exempt from verification.

/**
 * The host of a URL as typed, read as text (a scheme is optional): address
 * forms the URL parser refuses, such as 10.999.0.1, still name their host.
 */
export function hostOf(url: string): string {
  let rest = url.trim();
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(rest);
  if (scheme) rest = rest.slice(scheme[0].length);
  rest = rest.split(/[/?#]/)[0];
  const at = rest.lastIndexOf('@');
  if (at >= 0) rest = rest.slice(at + 1);
  if (rest.startsWith('[')) {
    const end = rest.indexOf(']');
    return (end >= 0 ? rest.slice(0, end + 1) : rest).toLowerCase();
  }
  return rest.split(':')[0].toLowerCase();
}

export function isPrivateHost(host: string): boolean {
  let h = host.toLowerCase();
  if (h.startsWith('[')) h = h.slice(1);
  if (h.endsWith(']')) h = h.slice(0, -1);
  if (h === 'localhost' || h.endsWith('.localhost')) return true;
  const quad = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (quad) {
    const a = Number(quad[1]);
    const b = Number(quad[2]);
    return a === 127 || a === 10 || a === 0 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
  }
  if (h === '::1' || h === '::') return true;
  return /^f[cd][0-9a-f]{2}:/.test(h) || /^fe[89ab][0-9a-f]:/.test(h);
}

export const isPrivateUrl = (url: string) => isPrivateHost(hostOf(url));
