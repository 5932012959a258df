import type { HttpResponse } from './steps';

// gRPC-web with JSON messages: each message travels in a frame of one flag
// byte and a four-byte big-endian length; the answer holds the message
// frames and a last frame (flag 0x80) with the trailers, grpc-status and
// grpc-message among them.

export const GRPC_WEB_JSON = 'application/grpc-web+json';

/** The package a .proto text declares, or ''. */
export function protoPackage(text: unknown): string {
  if (typeof text !== 'string') return '';
  const m = /^\s*package\s+([A-Za-z_][\w.]*)\s*;/m.exec(text.replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\//g, ''));
  return m ? m[1] : '';
}

/** "package.Service" for a bare service name when the proto text names a package. */
export function qualifiedService(service: string, protoText: unknown): string {
  if (service.includes('.')) return service;
  const pkg = protoPackage(protoText);
  return pkg ? `${pkg}.${service}` : service;
}

const utf8 = new TextEncoder();

/** One message frame: the flag byte 0, the message's length as four big-endian bytes, the message. */
export function grpcWebFrame(message: string): Uint8Array {
  const payload = utf8.encode(message);
  const frame = new Uint8Array(5 + payload.length);
  new DataView(frame.buffer).setUint32(1, payload.length);
  frame.set(payload, 5);
  return frame;
}

/** Standard Base64 of bytes: how a body that is not text travels to `http_request` (option `bodyBase64`). */
export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export interface GrpcWebAnswer {
  messages: string[];
  trailers: Record<string, string>;
}

function bytesOf(response: Pick<HttpResponse, 'body' | 'isBase64'>): Uint8Array {
  if (!response.isBase64) return utf8.encode(response.body ?? '');
  const bin = atob(response.body ?? '');
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The frames of an answer body; a cut-off last frame is left out. */
export function readGrpcWebFrames(bytes: Uint8Array): GrpcWebAnswer {
  const decoder = new TextDecoder('utf-8');
  const messages: string[] = [];
  const trailers: Record<string, string> = {};
  let at = 0;
  while (at + 5 <= bytes.length) {
    const flag = bytes[at];
    const length = ((bytes[at + 1] << 24) >>> 0) + (bytes[at + 2] << 16) + (bytes[at + 3] << 8) + bytes[at + 4];
    const end = at + 5 + length;
    if (end > bytes.length) break;
    const text = decoder.decode(bytes.subarray(at + 5, end));
    if (flag & 0x80) {
      for (const line of text.split(/\r?\n/)) {
        const colon = line.indexOf(':');
        if (colon > 0) trailers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
    } else messages.push(text);
    at = end;
  }
  return { messages, trailers };
}

const headerOf = (headers: Record<string, string>, name: string) => {
  const k = Object.keys(headers).find((h) => h.toLowerCase() === name);
  return k === undefined ? undefined : headers[k];
};

/**
 * The answer as the response panel shows it: the message (several as a JSON
 * list), the trailers added to the headers, and for a failed call without a
 * message its status and message. Answers that are not gRPC-web stay as they are.
 */
export function decodeGrpcWebResponse(response: HttpResponse): HttpResponse {
  const type = (headerOf(response.headers, 'content-type') ?? '').toLowerCase();
  if (!type.startsWith('application/grpc-web') || type.startsWith('application/grpc-web-text')) return response;
  const { messages, trailers } = readGrpcWebFrames(bytesOf(response));
  const headers = { ...response.headers, ...trailers };
  const status = headerOf(headers, 'grpc-status');
  const code = status === undefined ? 0 : Number(status);
  let body: string;
  if (messages.length === 1) body = messages[0].trim();
  else if (messages.length > 1) body = `[${messages.map((m) => m.trim()).join(',')}]`;
  else if (code !== 0) {
    let message = headerOf(headers, 'grpc-message') ?? '';
    try {
      message = decodeURIComponent(message);
    } catch {
      // shown as sent
    }
    body = JSON.stringify({ 'grpc-status': code, 'grpc-message': message });
  } else body = '';
  return { ...response, headers, body, isBase64: false };
}
