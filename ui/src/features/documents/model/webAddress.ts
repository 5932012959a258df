// The address typed into a web page tab. Input without a scheme always
// becomes an absolute https:// address (never a path of the program's own
// page), and the program's own origin is never loaded into the frame: the
// frame may run scripts, and with the program's origin they could reach
// everything the page can.

export type AddressResult = { ok: true; url: string } | { ok: false; error: string };

const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\]|\[0:0:0:0:0:0:0:1\])$/i;

export function buildWebAddress(input: string, own: Location | URL = window.location): AddressResult | null {
  const text = input.trim();
  if (text === '') return null;
  const withScheme = /^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text.replace(/^\/+/, '')}`;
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

export function isOwnAddress(url: URL, own: Location | URL): boolean {
  if (own.protocol !== 'http:' && own.protocol !== 'https:') return false;
  if (url.origin === own.origin) return true;
  const ownPort = own.port || (own.protocol === 'https:' ? '443' : '80');
  const port = url.port || (url.protocol === 'https:' ? '443' : '80');
  return LOOPBACK.test(own.hostname) && LOOPBACK.test(url.hostname) && port === ownPort;
}

export interface WebHistory {
  webHistory: string[];
  webHistoryIndex: number;
}

export function navigate(h: WebHistory, url: string): WebHistory {
  const kept = h.webHistory.slice(0, h.webHistoryIndex + 1);
  return { webHistory: [...kept, url], webHistoryIndex: kept.length };
}
