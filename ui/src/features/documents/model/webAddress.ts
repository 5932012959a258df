// The address typed into a web page tab. Input without a scheme always
// becomes an absolute https:// address (never a path of the program's own
// page), and the program's own origin is never loaded into the frame: the
// frame may run scripts, and with the program's origin they could reach
// everything the page can.

export type AddressResult = { ok: true; url: string } | { ok: false; error: string };

// A scheme is letters, digits, "+", "-" and "." before a colon; "host:8080"
// and "host:8080/path" have a port after the colon, not a scheme before it.
const SCHEME = /^[a-z][a-z0-9+.-]*:(?!\d+(?:[/?#]|$))/i;

export function buildWebAddress(input: string, own: Location | URL = window.location): AddressResult | null {
  const text = input.trim();
  if (text === '') return null;
  const withScheme = SCHEME.test(text) ? text : `https://${text.replace(/^\/+/, '')}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return { ok: false, error: `"${text}" is not a web address.` };
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:')
    return { ok: false, error: 'Only http and https addresses can be shown here.' };
  if (isOwnAddress(url, own)) return { ok: false, error: "The program's own pages cannot be shown in a web page tab." };
  return { ok: true, url: url.href };
}

/**
 * Whether a host name, as the URL parser leaves it, reaches this machine's
 * loopback interface. The parser has already turned every IPv4 spelling
 * (2130706433, 0x7f.1, 127.1, 0177.0.0.1) into four decimal parts and every
 * IPv6 one into its shortest form, so the forms to know are few.
 */
export function isLoopbackHost(hostname: string): boolean {
  const h = hostname.toLowerCase().replace(/\.$/, '');
  if (h === 'localhost' || h.endsWith('.localhost')) return true;
  if (h === '0.0.0.0' || /^127\.\d+\.\d+\.\d+$/.test(h)) return true;
  if (!h.startsWith('[')) return false;
  const v6 = h.slice(1, -1);
  if (v6 === '::1' || v6 === '::') return true;
  // An IPv4 address mapped into IPv6 (::ffff:a.b.c.d, written ::ffff:xxxx:xxxx).
  const mapped = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(v6);
  if (!mapped) return false;
  const high = parseInt(mapped[1], 16);
  return high >> 8 === 127 || (high === 0 && parseInt(mapped[2], 16) === 0);
}

export function isOwnAddress(url: URL, own: Location | URL): boolean {
  if (own.protocol !== 'http:' && own.protocol !== 'https:') return false;
  if (url.origin === own.origin) return true;
  const ownPort = own.port || (own.protocol === 'https:' ? '443' : '80');
  const port = url.port || (url.protocol === 'https:' ? '443' : '80');
  return isLoopbackHost(own.hostname) && isLoopbackHost(url.hostname) && port === ownPort;
}

export interface WebHistory {
  webHistory: string[];
  webHistoryIndex: number;
}

export function navigate(h: WebHistory, url: string): WebHistory {
  const kept = h.webHistory.slice(0, h.webHistoryIndex + 1);
  return { webHistory: [...kept, url], webHistoryIndex: kept.length };
}
