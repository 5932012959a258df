// AWS Signature Version 4 (HMAC-SHA-256) over the browser's cryptography.

const enc = new TextEncoder();

function hex(buf: ArrayBuffer): string {
  return Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
}

export async function sha256Hex(text: string): Promise<string> {
  return hex(await crypto.subtle.digest('SHA-256', enc.encode(text)));
}

async function hmac(key: ArrayBuffer, text: string): Promise<ArrayBuffer> {
  const k = await crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return crypto.subtle.sign('HMAC', k, enc.encode(text));
}

/** URI component encoding with !'()* also escaped, as the canonical query needs. */
export function awsEncode(s: string): string {
  return encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

/** The ISO 8601 basic time: 20150830T123600Z. */
export function amzDate(d: Date): string {
  return d.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

export interface SignInput {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
  region: string;
  service: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
  time: string;
}

export interface Signed {
  headers: Record<string, string>;
  canonicalRequest: string;
  stringToSign: string;
  signature: string;
}

export async function signingKey(secret: string, date: string, region: string, service: string): Promise<ArrayBuffer> {
  const first = enc.encode('AWS4' + secret);
  let k = await hmac(first.buffer.slice(first.byteOffset, first.byteOffset + first.byteLength) as ArrayBuffer, date);
  k = await hmac(k, region);
  k = await hmac(k, service);
  return hmac(k, 'aws4_request');
}

export async function signRequest(input: SignInput): Promise<Signed> {
  const u = new URL(input.url);
  const headers: Record<string, string> = { ...input.headers, Host: u.host, 'X-Amz-Date': input.time };
  if (input.sessionToken) headers['X-Amz-Security-Token'] = input.sessionToken;
  const names = Object.keys(headers).sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0));
  const canonicalHeaders = names.map((n) => `${n.toLowerCase()}:${headers[n].trim()}\n`).join('');
  const signedHeaders = names.map((n) => n.toLowerCase()).join(';');
  const pairs = [...u.searchParams.entries()].sort(([a, av], [b, bv]) => (a < b ? -1 : a > b ? 1 : av < bv ? -1 : av > bv ? 1 : 0));
  const canonicalQuery = pairs.map(([k, v]) => `${awsEncode(k)}=${awsEncode(v)}`).join('&');
  const canonicalRequest = [
    input.method.toUpperCase(),
    u.pathname || '/',
    canonicalQuery,
    canonicalHeaders,
    signedHeaders,
    await sha256Hex(input.body ?? ''),
  ].join('\n');
  const date = input.time.slice(0, 8);
  const scope = `${date}/${input.region}/${input.service}/aws4_request`;
  const stringToSign = ['AWS4-HMAC-SHA256', input.time, scope, await sha256Hex(canonicalRequest)].join('\n');
  const signature = hex(await hmac(await signingKey(input.secretAccessKey, date, input.region, input.service), stringToSign));
  headers.Authorization = `AWS4-HMAC-SHA256 Credential=${input.accessKeyId}/${scope}, SignedHeaders=${signedHeaders}, Signature=${signature}`;
  return { headers, canonicalRequest, stringToSign, signature };
}
