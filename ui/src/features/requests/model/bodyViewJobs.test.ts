// @vitest-environment node
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { findInText, layoutText, rowText, type BodyLayout } from './bodyLayout';
import { FIRST_ROWS_PREFIX, handleBodyViewMessage, readBodyAt, type BodyViewReply, type BodyViewState } from './bodyViewJobs';
import { layoutJsonBytes, layoutJsonPrefix } from './jsonBytes';

// The large-body worker reads a body the shell keeps from the shell itself;
// a body it cannot read there (gone, refused) makes its layout ask the page
// for the body, which then sends it whole.
const SECRET = 'kept-secret';
const BODY = JSON.stringify({ items: [{ id: 1, name: 'é' }] });
let server: Server;
let base: string;

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.headers['x-brevane-secret'] !== SECRET) return void res.writeHead(401).end('missing or wrong launch secret');
    if (req.url === '/blob/kept') return void res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end(BODY);
    res.writeHead(404).end('no such blob');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const fns = { layoutText, findInText };
const layoutOf = (state: BodyViewState, bodyId: number) =>
  handleBodyViewMessage(state, { type: 'layout', bodyId, layoutId: 7, format: 'json', filter: '' }, fns)?.message;

describe('a body the worker reads from the shell', () => {
  it('is read and laid out as a body sent whole is', async () => {
    const read: BodyViewState = {};
    await readBodyAt(read, { type: 'bodyAt', bodyId: 1, url: `${base}/blob/kept`, headers: { 'X-Brevane-Secret': SECRET } });
    const sent: BodyViewState = {};
    handleBodyViewMessage(sent, { type: 'body', bodyId: 1, body: BODY }, fns);
    const a = layoutOf(read, 1);
    expect(a).toMatchObject({ type: 'layout', layoutId: 7 });
    expect(a).toEqual(layoutOf(sent, 1));
    expect(read.body).toBe(BODY);
  });

  it.each([
    ['gone from the shell', '/blob/gone', SECRET],
    ['refused', '/blob/kept', 'wrong'],
    ['unreachable', 'http://127.0.0.1:1/blob/kept', SECRET],
  ])('%s: the layout asks for the body, and a body sent then is laid out', async (_name, path, secret) => {
    const state: BodyViewState = { bodyId: 0, body: 'an older body' };
    await readBodyAt(state, { type: 'bodyAt', bodyId: 2, url: path.startsWith('http') ? path : `${base}${path}`, headers: { 'X-Brevane-Secret': secret } });
    expect(layoutOf(state, 2)).toEqual({ type: 'layout', layoutId: 7, layout: null, needBody: true });
    handleBodyViewMessage(state, { type: 'body', bodyId: 3, body: BODY }, fns);
    expect(layoutOf(state, 3)).toMatchObject({ type: 'layout', layout: expect.objectContaining({ rows: expect.any(Number) }) });
  });
});

describe('a large JSON body in the worker', () => {
  it('sends its first rows ahead of the whole layout, as the whole lays them out; a small one goes whole at once', () => {
    const all = { layoutText, findInText, layoutJsonBytes, layoutJsonPrefix };
    const big = new TextEncoder().encode(JSON.stringify({ items: Array.from({ length: Math.ceil((5 * FIRST_ROWS_PREFIX) / 15) }, (_, i) => ({ id: i, ok: true })) }));
    for (const [bytes, firsts] of [
      [big, 1],
      [big.subarray(0, 0), 0],
      [new TextEncoder().encode('{"a":[1,2,3]}'), 0],
    ] as const) {
      const sent: BodyViewReply[] = [];
      const state: BodyViewState = {};
      handleBodyViewMessage(state, { type: 'body', bodyId: 1, body: '' }, all);
      state.body = undefined;
      state.bytes = bytes;
      const whole = handleBodyViewMessage(state, { type: 'layout', bodyId: 1, layoutId: 9, format: 'json', filter: '' }, { ...all, sendFirstRows: (r) => sent.push(r.message) });
      expect(sent).toHaveLength(firsts);
      if (!firsts) continue;
      const [first] = sent as Extract<BodyViewReply, { type: 'layout' }>[];
      const full = whole?.message as Extract<BodyViewReply, { type: 'layout' }>;
      expect(first).toMatchObject({ type: 'layout', layoutId: 9, first: true });
      expect(full.first).toBeUndefined();
      const rowsOf = (l: BodyLayout, n: number) => Array.from({ length: n }, (_, r) => rowText(l, r));
      expect(first.layout!.rows).toBeGreaterThan(1000);
      expect(rowsOf(first.layout!, first.layout!.rows)).toEqual(rowsOf(full.layout!, first.layout!.rows));
    }
  });
});
