import { describe, expect, it } from 'vitest';
import { bytesToBase64, decodeGrpcWebResponse, grpcWebFrame, protoPackage, readGrpcWebFrames } from './grpcWeb';

const bytes = (text: string) => new TextEncoder().encode(text);
const frame = (flag: number, payload: string) => {
  const p = bytes(payload);
  const out = new Uint8Array(5 + p.length);
  out[0] = flag;
  new DataView(out.buffer).setUint32(1, p.length);
  out.set(p, 5);
  return out;
};
const join = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const base64 = (b: Uint8Array) => btoa(String.fromCharCode(...b));

describe('gRPC-web frames', () => {
  it('frames a message as it is, whatever its length, and the Base64 of the frame is its bytes', () => {
    // 200 and 0x8000 bytes have length bytes above 0x7f, which a text body could not carry.
    for (const message of ['{}', JSON.stringify({ id: 'é'.repeat(90) }), JSON.stringify({ list: 'x'.repeat(190) }), JSON.stringify({ big: 'y'.repeat(0x8000) })]) {
      const wire = grpcWebFrame(message);
      expect(wire[0]).toBe(0);
      expect(new DataView(wire.buffer).getUint32(1)).toBe(bytes(message).length);
      expect(wire.length).toBe(5 + bytes(message).length);
      expect(readGrpcWebFrames(wire).messages).toEqual([message]);
      expect(Uint8Array.from(atob(bytesToBase64(wire)), (c) => c.charCodeAt(0))).toEqual(wire);
    }
  });

  it('reads messages and trailers, and turns a failed call into its status', () => {
    const ok = decodeGrpcWebResponse({
      status: 200,
      headers: { 'content-type': 'application/grpc-web+json' },
      body: base64(join(frame(0, '{"id":"7"}'), frame(0x80, 'grpc-status: 0\r\ngrpc-message: \r\n'))),
      isBase64: true,
      elapsedMs: 1,
      size: 40,
    });
    expect(ok.body).toBe('{"id":"7"}');
    expect(ok.headers['grpc-status']).toBe('0');
    expect(ok.isBase64).toBe(false);

    const stream = decodeGrpcWebResponse({ status: 200, headers: { 'content-type': 'application/grpc-web+json' }, body: base64(join(frame(0, '{"n":1}'), frame(0, '{"n":2}'), frame(0x80, 'grpc-status: 0'))), isBase64: true, elapsedMs: 1, size: 1 });
    expect(JSON.parse(stream.body)).toEqual([{ n: 1 }, { n: 2 }]);

    // Trailers only: the status comes in the HTTP headers and there is no body.
    const failed = decodeGrpcWebResponse({ status: 200, headers: { 'content-type': 'application/grpc-web+json', 'grpc-status': '5', 'grpc-message': 'order%209%20not%20found' }, body: '', isBase64: false, elapsedMs: 1, size: 0 });
    expect(JSON.parse(failed.body)).toEqual({ 'grpc-status': 5, 'grpc-message': 'order 9 not found' });

    const html = { status: 404, headers: { 'content-type': 'text/html' }, body: '<h1>no</h1>', isBase64: false, elapsedMs: 1, size: 11 };
    expect(decodeGrpcWebResponse(html)).toBe(html);
  });

  it('stops at a frame that was cut off', () => {
    const cut = join(frame(0, '{"a":1}'), frame(0x80, 'grpc-status: 0').subarray(0, 8));
    expect(readGrpcWebFrames(cut)).toEqual({ messages: ['{"a":1}'], trailers: {} });
  });

  it.each([
    ['syntax = "proto3";\npackage shop.v1;\nservice Orders {}', 'shop.v1'],
    ['// package old;\nservice S {}', ''],
    ['service S {}', ''],
  ])('reads the package of %j', (text, pkg) => expect(protoPackage(text)).toBe(pkg));
});
