// Loopback peers of the request kinds that do not go through plain HTTP: a
// WebSocket echo server, an MQTT broker with a WebSocket listener (mosquitto),
// a GraphQL server and a gRPC-web server. Each answers its address and a stop
// function.
import { createServer } from 'node:http';
import { connect as netConnect } from 'node:net';
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from './support.mjs';
import { WebSocketServer } from 'ws';
import { buildSchema, graphql } from 'graphql';
import { create, createFileRegistry } from '@bufbuild/protobuf';
import { FileDescriptorProtoSchema } from '@bufbuild/protobuf/wkt';
import { ConnectError, Code } from '@connectrpc/connect';
import { connectNodeAdapter } from '@connectrpc/connect-node';

const listen = (srv) => new Promise((r) => srv.listen(0, '127.0.0.1', () => r(srv.address().port)));

/** Echoes every text message; "bin" is answered with a binary frame holding a JSON object. */
export async function startWsEcho() {
  const http = createServer();
  const wss = new WebSocketServer({ server: http });
  wss.on('connection', (sock) => {
    sock.on('message', (data, binary) => {
      const text = data.toString();
      if (text === 'bin') sock.send(Buffer.from('{"kind":"binary","ok":true}'), { binary: true });
      else sock.send(binary ? data : text);
    });
  });
  const port = await listen(http);
  return {
    url: `ws://127.0.0.1:${port}/echo`,
    stop: () => new Promise((r) => { for (const c of wss.clients) c.terminate(); wss.close(); http.close(r); }),
  };
}

export const MOSQUITTO = process.env.MOSQUITTO_BIN ?? '/usr/sbin/mosquitto';

/** mosquitto with a WebSocket listener and anonymous clients allowed. */
export async function startMosquitto() {
  if (!existsSync(MOSQUITTO)) throw new Error(`mosquitto not found at ${MOSQUITTO}`);
  const dir = await mkdtemp(join(tmpdir(), 'brevane-mqtt-'));
  const port = await freePort();
  const tcp = await freePort();
  const conf = join(dir, 'mosquitto.conf');
  // Debian's mosquitto 2.0 starts its WebSocket listener only beside a plain
  // one, and binds it to every interface whatever address is named.
  await writeFile(conf, `listener ${tcp} 127.0.0.1\nlistener ${port}\nprotocol websockets\nallow_anonymous true\npersistence false\n`);
  const child = spawn(MOSQUITTO, ['-c', conf], { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const end = Date.now() + 10000;
  for (;;) {
    const up = await new Promise((r) => {
      const s = netConnect(port, '127.0.0.1', () => { s.end(); r(true); });
      s.on('error', () => r(false));
    });
    if (up) break;
    if (child.exitCode !== null || Date.now() > end) throw new Error(`mosquitto did not start: ${err}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url: `ws://127.0.0.1:${port}/mqtt`,
    stop: async () => {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      await rm(dir, { recursive: true, force: true });
    },
  };
}

const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'POST, OPTIONS',
};

/** A GraphQL server at /graphql with a small book schema; it answers the page's own requests too (CORS). */
/** A GraphQL server; `crossOrigin: false` leaves out every cross-origin header, as most servers do. */
export async function startGraphql({ crossOrigin = true } = {}) {
  const allow = crossOrigin ? cors : {};
  const schema = buildSchema(`
    type Book { id: ID!, title: String!, author: String }
    type Query { books(author: String): [Book!]!, book(id: ID!): Book }
    type Mutation { addBook(title: String!): Book! }
  `);
  const books = [
    { id: '1', title: 'Dune', author: 'Herbert' },
    { id: '2', title: 'Emma', author: 'Austen' },
  ];
  const root = {
    books: ({ author }) => books.filter((b) => !author || b.author === author),
    book: ({ id }) => books.find((b) => b.id === id) ?? null,
    addBook: ({ title }) => { const b = { id: String(books.length + 1), title, author: null }; books.push(b); return b; },
  };
  const received = [];
  const srv = createServer((req, res) => {
    if (req.method === 'OPTIONS') return res.writeHead(204, allow).end();
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString() || '{}');
      } catch {
        return res.writeHead(400, { ...allow, 'Content-Type': 'application/json' }).end('{"errors":[{"message":"bad JSON"}]}');
      }
      received.push({ headers: req.headers, body });
      const result = await graphql({ schema, source: body.query ?? '', rootValue: root, variableValues: body.variables });
      res.writeHead(200, { ...allow, 'Content-Type': 'application/json' }).end(JSON.stringify(result));
    });
  });
  const port = await listen(srv);
  return { url: `http://127.0.0.1:${port}/graphql`, received, stop: () => new Promise((r) => { srv.closeAllConnections(); srv.close(r); }) };
}

export const SHOP_PROTO = `syntax = "proto3";
package shop;

message GetReq { string id = 1; }
message Order { string id = 1; string item = 2; int32 quantity = 3; }

service Orders {
  rpc Get (GetReq) returns (Order);
}
`;

function shopRegistry() {
  const str = (name, number) => ({ name, number, type: 9, label: 1, jsonName: name });
  const fdp = create(FileDescriptorProtoSchema, {
    name: 'shop.proto',
    package: 'shop',
    syntax: 'proto3',
    messageType: [
      { name: 'GetReq', field: [str('id', 1)] },
      { name: 'Order', field: [str('id', 1), str('item', 2), { name: 'quantity', number: 3, type: 5, label: 1, jsonName: 'quantity' }] },
    ],
    service: [{ name: 'Orders', method: [{ name: 'Get', inputType: '.shop.GetReq', outputType: '.shop.Order' }] }],
  });
  return createFileRegistry(fdp, () => undefined);
}

/** A gRPC-web server (JSON and binary codecs) with the service shop.Orders; order 9 does not exist. */
export async function startGrpcWeb() {
  const registry = shopRegistry();
  const service = registry.getService('shop.Orders');
  const handler = connectNodeAdapter({
    grpcWeb: true,
    grpc: false,
    connect: false,
    routes(router) {
      router.service(service, {
        get(req) {
          if (req.id === '9') throw new ConnectError('order 9 not found', Code.NotFound);
          return { id: req.id, item: 'teapot', quantity: 2 };
        },
      });
    },
  });
  const srv = createServer((req, res) => {
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    handler(req, res);
  });
  const port = await listen(srv);
  return { url: `http://127.0.0.1:${port}`, stop: () => new Promise((r) => { srv.closeAllConnections(); srv.close(r); }) };
}
