// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createBrowserBridge } from './browserShell';
import { BLOB_MIN_CHARS, readTextInSteps } from './answerBlobs';

// A loopback peer that splits long strings out of its answers the way the
// browser shell does, keeps them under an id, and puts a named one back into
// later arguments; `forget` makes it answer 409 as when a text has gone.
const SECRET = 'blob-secret';
const BIG = `${'x'.repeat(BLOB_MIN_CHARS)}"é\n`;

let server: Server;
let base: string;
let kept: Map<string, string>;
let calls: { cmd: string; args: Record<string, unknown>; refs?: string; blobsAsked: boolean }[];
let blobReads: number;

const readBody = (req: IncomingMessage) =>
  new Promise<string>((resolve) => {
    const parts: Buffer[] = [];
    req.on('data', (c: Buffer) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });

beforeEach(async () => {
  kept = new Map();
  calls = [];
  blobReads = 0;
  server = createServer(async (req, res) => {
    if (req.headers['x-brevane-secret'] !== SECRET) return void res.writeHead(401).end();
    if (req.method === 'GET' && req.url?.startsWith('/blob/')) {
      blobReads++;
      const text = kept.get(req.url.slice(6));
      if (text === undefined) return void res.writeHead(404).end('no such blob');
      return void res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end(text);
    }
    const cmd = decodeURIComponent(req.url!.slice(5));
    const args = JSON.parse(await readBody(req)) as Record<string, unknown>;
    const refs = req.headers['x-brevane-blob-refs'] as string | undefined;
    calls.push({ cmd, args: structuredClone(args), refs, blobsAsked: req.headers['x-brevane-blobs'] === '1' });
    if (refs) {
      for (const r of JSON.parse(refs) as { path: string[]; id: string }[]) {
        const text = kept.get(r.id);
        if (text === undefined) return void res.writeHead(409).end('the kept text is gone; send it whole');
        (args as Record<string, Record<string, string>>)[r.path[0]][r.path[1]] = text;
      }
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (cmd === 'http_request') {
      kept.set('b1', BIG);
      return void res.end(JSON.stringify({ ok: true, value: { status: 200, body: '', size: BIG.length }, blobs: [{ path: ['body'], id: 'b1' }] }));
    }
    if (cmd === 'fail_big') {
      kept.set('e1', BIG);
      return void res.end(JSON.stringify({ ok: false, error: '', blobs: [{ path: [], id: 'e1' }] }));
    }
    // add_history: answer what arrived, so the test sees the body the command got.
    res.end(JSON.stringify({ ok: true, value: (args.args as Record<string, string>).responseBody === BIG ? 'whole' : 'damaged' }));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(() => new Promise<void>((r) => server.close(() => r())));

describe('long strings of answers', () => {
  it('come whole into the answer and go back by name, or whole once the shell let them go', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base });
    const answer = (await bridge.invoke('http_request', { method: 'GET' })) as { body: string; status: number };
    expect(answer).toEqual({ status: 200, body: BIG, size: BIG.length });
    expect(blobReads).toBe(1);
    expect(calls[0].blobsAsked).toBe(true);

    // A worker can read the same text from the shell, with the launch secret; another text has no source.
    const source = bridge.keptTextSource!(answer.body)!;
    expect(await (await fetch(source.url, { headers: source.headers })).text()).toBe(BIG);
    expect(bridge.keptTextSource!('y'.repeat(BIG.length))).toBeNull();

    // The same body sent back is named, not sent.
    expect(await bridge.invoke('add_history', { args: { responseBody: answer.body, url: 'u' } })).toBe('whole');
    expect(calls[1].refs).toBe(JSON.stringify([{ path: ['args', 'responseBody'], id: 'b1' }]));
    expect(calls[1].args).toEqual({ args: { responseBody: '', url: 'u' } });

    // A body of the same size but other text is sent as it is.
    const other = 'y'.repeat(BIG.length);
    await bridge.invoke('add_history', { args: { responseBody: other } });
    expect(calls[2].refs).toBeUndefined();
    expect((calls[2].args.args as Record<string, string>).responseBody).toBe(other);

    // Gone from the shell: one 409, then the arguments whole.
    kept.clear();
    expect(await bridge.invoke('add_history', { args: { responseBody: answer.body } })).toBe('whole');
    expect(calls.slice(3).map((c) => !!c.refs)).toEqual([true, false]);
  });

  it('fill an error as well, and a text that cannot be read fails the call clearly', async () => {
    const bridge = createBrowserBridge({ secret: SECRET, base });
    await expect(bridge.invoke('fail_big')).rejects.toBe(BIG);
    kept.clear();
    const lost = createBrowserBridge({
      secret: SECRET,
      base,
      fetch: async (input, init) => (String(input).includes('/blob/') ? new Response('no such blob', { status: 404 }) : fetch(input, init)),
    });
    await expect(lost.invoke('http_request')).rejects.toThrow('Command http_request: a part of its answer could not be read (404)');
  });
});

describe('reading a long text in steps', () => {
  // Bytes cut anywhere, a character's bytes across two pieces included, read as Response.text() reads them.
  const utf8 = (s: string) => new TextEncoder().encode(s);
  const piecesOf = (bytes: Uint8Array, cuts: number[]) =>
    [0, ...cuts, bytes.length].slice(1).map((end, i, ends) => bytes.slice(i === 0 ? 0 : ends[i - 1], end));
  const streamOf = (pieces: Uint8Array[]) =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(c) {
          for (const p of pieces) c.enqueue(p);
          c.close();
        },
      }),
    );
  it.each([
    ['ASCII in pieces', utf8('{"a":1,"b":[2,3]}'), [3, 9]],
    ['a two-byte and a four-byte character cut in the middle', utf8('aé😀b'), [2, 5, 6]],
    ['a leading BOM is dropped', new Uint8Array([0xef, 0xbb, 0xbf, ...utf8('x')]), [1]],
    ['malformed bytes become the replacement character', new Uint8Array([0x61, 0xff, 0xc3]), [1]],
    ['nothing', new Uint8Array(0), []],
  ])('%s', async (_name, bytes, cuts) => {
    const expected = await new Response(bytes).text();
    expect(await readTextInSteps(streamOf(piecesOf(bytes, cuts)), 0)).toBe(expected);
  });

  it('gives the page turns while it reads a long text', async () => {
    const piece = utf8('x'.repeat(64 * 1024));
    let turns = 0;
    const tick = setInterval(() => turns++, 0);
    try {
      // A slice of 0 ms yields after every piece; the interval's turns show the page was not held.
      const pieces = Array.from({ length: 200 }, () => piece);
      const text = await readTextInSteps(streamOf(pieces), 0);
      expect(text.length).toBe(200 * piece.length);
    } finally {
      clearInterval(tick);
    }
    expect(turns).toBeGreaterThan(0);
  });
});
