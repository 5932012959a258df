import { vaultApi } from '../api';

// One outside-store request and the answer's checks, in the order every
// driver reports them: status, then body, then JSON.

export async function storeRequest(
  label: string,
  method: string,
  url: string,
  headers: Record<string, string> = {},
  body?: string,
): Promise<unknown> {
  const res = await vaultApi.httpRequest(method, url, headers, body);
  if (res.status < 200 || res.status > 299) {
    const text = res.body ?? '';
    throw new Error(`${label} failed with status ${res.status}${text ? ': ' + text.slice(0, 300) : ''}`);
  }
  if (!res.body || res.isBase64) throw new Error(`Vault request returned an empty or non-text body (status ${res.status})`);
  try {
    return JSON.parse(res.body) as unknown;
  } catch {
    throw new Error(`Vault request returned invalid JSON (status ${res.status})`);
  }
}

export const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));
export const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
export const dropTrailingSlash = (s: string) => (s.endsWith('/') ? s.slice(0, -1) : s);

/** The origin (scheme, host, port) a base address sends to, or the text itself when it is no URL. */
export function originOf(address: string): string {
  try {
    return new URL(address).origin;
  } catch {
    return address;
  }
}
