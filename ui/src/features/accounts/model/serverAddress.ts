/** The address as team-server paths are appended to it: with a scheme and without trailing "/". */
export function normalizeServerAddress(text: string): string {
  let t = text.trim();
  if (!t) return '';
  if (!/^https?:\/\//i.test(t)) t = `https://${t}`;
  return t.replace(/\/+$/, '');
}

/** Two addresses name the same server when these keys are equal. */
export function serverCompareKey(text: string): string {
  return text.trim().replace(/\/+$/, '').toLowerCase();
}

function isLoopbackHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase();
  return h === 'localhost' || h === '::1' || /^127\.\d+\.\d+\.\d+$/.test(h);
}

/**
 * Company sign-in sends directory passwords and tokens to this address, so
 * plain http is accepted only for the local machine.
 */
export function insecureServerReason(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return 'Enter a valid server address';
  }
  if (url.protocol === 'https:') return null;
  if (url.protocol === 'http:' && isLoopbackHost(url.hostname)) return null;
  return 'This server address uses plain http; use an https:// address';
}

/** True when `url` is an absolute URL on the same origin as `base`. */
export function sameOrigin(url: string, base: string): boolean {
  try {
    return new URL(url).origin === new URL(base).origin;
  } catch {
    return false;
  }
}
