'use strict';
// The mock's HTTP/1.1 listener. Nearly every request a mock gets is a plain
// one: a request line, a handful of headers, maybe a body of a stated length.
// Node's HTTP server spends more on such a request (its stream objects, its
// events, its response machinery) than a small script handler does, so this
// listener reads plain requests itself and writes their answers in one
// write each, in order, however many a client sends at once.
//
// Anything else (a chunked or expected body, an upgrade, HTTP/1.0, a header
// given twice, obsolete folding, bytes outside printable ASCII, a missing
// Host, an oversized head, a body over the server's `maxBody`) goes to Node's
// server with the rest of the connection: once the answers already read are
// out, the unread bytes are put back and the socket is handed over, and Node
// serves it from there on, with its own checks and error answers.
//
// An answer is either whole (`writeHead`, then `end` with the body) or
// streamed (`write` pieces, then `end`); a streamed one without a stated
// length is chunked, as Node's server does it.
const net = require('node:net');
const { EventEmitter } = require('node:events');
const { STATUS_CODES } = require('node:http');

// As Node's server: a head larger than this is refused (by Node, once handed over).
const MAX_HEAD_BYTES = 16 * 1024;
const KEEP_ALIVE_MS = 65_000;
// What a streamed answer waiting behind an earlier one on its connection
// holds before `write` asks its writer to wait for 'drain'.
const QUEUED_BYTES = 64 * 1024;

const REQUEST_LINE = /^(GET|HEAD|POST|PUT|DELETE|PATCH|OPTIONS) (\/[\x21-\x7e]*) HTTP\/1\.1$/;
const HEADER_LINE = /^([!#$%&'*+\-.^_`|~0-9A-Za-z]+):[ \t]*([\x20-\x7e\t]*?)[ \t]*$/;
const CLOSE = /(?:^|[\s,])close(?:$|[\s,])/i;

// The request of a plain head, or null when Node's server should read it.
// With `memo` (one a connection), a head whose header lines are those of the
// one before on the connection, as a client's next request usually is, takes
// the headers read then instead of reading them again: the same frozen
// object, which those who get the request read and never change.
function readHead(head, memo) {
  const lineEnd = head.indexOf('\r\n');
  const start = REQUEST_LINE.exec(lineEnd < 0 ? head : head.slice(0, lineEnd));
  if (start === null) return null;
  const fields = lineEnd < 0 ? '' : head.slice(lineEnd);
  if (memo !== undefined && memo.fields === fields) return { method: start[1], url: start[2], headers: memo.headers, length: memo.length, close: memo.close };
  const read = readFields(fields);
  if (read === null) return null;
  if (memo !== undefined) {
    memo.fields = fields;
    memo.headers = read.headers;
    memo.length = read.length;
    memo.close = read.close;
  }
  return { method: start[1], url: start[2], headers: read.headers, length: read.length, close: read.close };
}

// The header lines of a head (each after its CRLF), or null when Node's server should read them.
function readFields(fields) {
  const lines = fields.split('\r\n');
  const headers = {};
  let length = 0;
  let close = false;
  for (let i = 1; i < lines.length; i++) {
    const m = HEADER_LINE.exec(lines[i]);
    if (m === null) return null;
    const name = m[1].toLowerCase();
    if (name in headers) return null;
    const value = m[2];
    switch (name) {
      case 'content-length':
        if (!/^\d{1,15}$/.test(value)) return null;
        length = Number(value);
        break;
      case 'transfer-encoding':
      case 'expect':
      case 'upgrade':
        return null;
      case 'connection':
        close = CLOSE.test(value);
        break;
      default:
        break;
    }
    headers[name] = value;
  }
  if (headers.host === undefined) return null;
  return { headers: Object.freeze(headers), length, close };
}

// The date of an answer, as Node writes it; many answers share a second.
let dateSecond = -1;
let dateText = '';
function httpDate() {
  const now = Date.now();
  const second = Math.floor(now / 1000);
  if (second !== dateSecond) {
    dateSecond = second;
    dateText = new Date(now).toUTCString();
  }
  return dateText;
}

// The answer to one plain request: the part of Node's response that the
// mock and the relay stand-in use. The bytes leave when every answer before
// this one on the connection has left; 'drain' and 'close' come as from
// Node's response.
class PlainResponse extends EventEmitter {
  constructor(connection, request) {
    super();
    this.connection = connection;
    this.head = request.method === 'HEAD';
    this.close = request.close;
    this.headersSent = false;
    this.writableEnded = false;
    this.status = 200;
    this.headers = null;
    this.out = []; // bytes for the wire not written yet
    this.queued = 0; // their size, while earlier answers hold them back
    this.done = false; // the last of its bytes is in `out`
    this.chunked = false; // a streamed body without a stated length
    this.waitsDrain = false; // `write` asked its writer to wait
  }

  get destroyed() {
    return this.connection.socket.destroyed;
  }

  writeHead(status, headers) {
    this.status = status;
    this.headers = headers;
    return this;
  }

  // The head's text; `size` is the body's length when the whole answer is
  // known, or -1 for a streamed one. Sets `hasBody` and, for a streamed body
  // of no stated length, `chunked`.
  headText(size) {
    const status = this.status;
    const headers = this.headers ?? {};
    this.hasBody = !this.head && status !== 204 && status !== 304 && !(status >= 100 && status < 200);
    let head = `HTTP/1.1 ${status} ${STATUS_CODES[status] || 'unknown'}\r\n`;
    let date = false;
    let length = false;
    let connection = false;
    for (const name in headers) {
      const value = headers[name];
      if (Array.isArray(value)) for (const v of value) head += `${name}: ${v}\r\n`;
      else head += `${name}: ${value}\r\n`;
      // The headers that frame the answer are the writer's to set, as with Node's server.
      switch (name.length) {
        case 4:
          if (name.toLowerCase() === 'date') date = true;
          break;
        case 10:
          if (name.toLowerCase() === 'connection') {
            connection = true;
            if (CLOSE.test(String(value))) this.close = true;
          }
          break;
        case 14:
          if (name.toLowerCase() === 'content-length') length = true;
          break;
        case 17:
          if (name.toLowerCase() === 'transfer-encoding') {
            length = true;
            if (/chunked/i.test(String(value))) this.chunked = true;
            // Without chunks nothing but the end of the connection ends the body.
            else this.close = true;
          }
          break;
        default:
          break;
      }
    }
    if (!date) head += `Date: ${httpDate()}\r\n`;
    const keepAlive = this.connection.keepAliveMs;
    if (!connection) head += this.close ? 'Connection: close\r\n' : `Connection: keep-alive\r\nKeep-Alive: timeout=${keepAlive / 1000}\r\n`;
    if (!length && this.hasBody) {
      if (size >= 0) head += `Content-Length: ${size}\r\n`;
      else {
        head += 'Transfer-Encoding: chunked\r\n';
        this.chunked = true;
      }
    }
    return head + '\r\n';
  }

  end(payload) {
    if (this.writableEnded) return;
    this.writableEnded = true;
    if (this.headersSent) {
      if (payload !== undefined && payload.length > 0) this.push(payload);
      if (this.chunked && this.hasBody) this.out.push('0\r\n\r\n');
      this.done = true;
      this.connection.answered();
      return;
    }
    this.headersSent = true;
    if (payload === undefined) payload = '';
    const text = typeof payload === 'string';
    const size = text ? Buffer.byteLength(payload) : payload.length;
    const head = this.headText(size);
    // Header values leave as Latin-1, as Node writes them; the usual ASCII
    // head goes out in one piece with a text body.
    const ascii = !/[^\x00-\x7f]/.test(head);
    let bytes;
    if (!this.hasBody || size === 0) bytes = ascii ? head : Buffer.from(head, 'latin1');
    else if (this.chunked) bytes = Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from(`${size.toString(16)}\r\n`), text ? Buffer.from(payload) : payload, Buffer.from('\r\n0\r\n\r\n')]);
    else if (ascii && text) bytes = head + payload;
    else bytes = Buffer.concat([Buffer.from(head, 'latin1'), text ? Buffer.from(payload) : payload]);
    this.out.push(bytes);
    this.done = true;
    this.connection.answered();
  }

  // A piece of a streamed body; the head leaves with the first. False when
  // the writer should wait for 'drain' before the next.
  write(chunk) {
    if (this.writableEnded) return false;
    if (!this.headersSent) {
      this.headersSent = true;
      this.out.push(Buffer.from(this.headText(-1), 'latin1'));
    }
    if (chunk.length > 0) this.push(chunk);
    return this.connection.answered(this);
  }

  push(chunk) {
    if (!this.hasBody) return;
    const bytes = typeof chunk === 'string' ? Buffer.from(chunk) : chunk;
    if (this.chunked) this.out.push(`${bytes.length.toString(16)}\r\n`, bytes, '\r\n');
    else this.out.push(bytes);
    this.queued += bytes.length;
  }

  destroy() {
    this.connection.socket.destroy();
  }
}

// An answer's 'close', after the code that ended it has run, as Node's comes.
function closed(response) {
  if (response.listenerCount('close') > 0) process.nextTick(() => response.emit('close'));
}

// One client connection while it sends plain requests.
class PlainConnection {
  constructor(socket, handover, onRequest, options) {
    this.socket = socket;
    this.handover = handover;
    this.onRequest = onRequest;
    this.keepAliveMs = options.keepAliveMs ?? KEEP_ALIVE_MS;
    this.maxBody = options.maxBody ?? Infinity;
    this.halfOpen = options.halfOpen ?? true;
    this.rest = null; // bytes read and not yet taken
    this.waiting = null; // {request, total}: a head read, its body still coming
    this.parts = []; // what came meanwhile, joined once the body is whole
    this.have = 0;
    this.answers = []; // in the order of the requests
    this.ending = false; // the client asked to close: no request after it
    this.handing = false;
    this.memo = { fields: null, headers: null, length: 0, close: false }; // the last head's header lines, read
    this.listeners = {
      data: (chunk) => this.read(chunk),
      error: () => socket.destroy(),
      drain: () => {
        if (!this.handing && !this.ending) socket.resume();
        const first = this.answers[0];
        if (first?.waitsDrain) {
          first.waitsDrain = false;
          first.emit('drain');
        }
      },
      // The answers not sent whole end with the connection, as Node's responses do.
      close: () => {
        const answers = this.answers;
        this.answers = [];
        for (const response of answers) closed(response);
      },
      // The client sent all it will: its answers still go out, then the
      // connection ends; without `halfOpen` it ends at once, the answers
      // still due closed unsent.
      end: () => {
        this.ending = true;
        if (this.answers.length === 0 || !this.halfOpen) socket.end();
      },
      // Idle that long between requests, the connection ends; an answer
      // still due keeps it. A request still coming that slowly goes to
      // Node's server, whose limits for a slow head or body are its own.
      timeout: () => {
        if (this.answers.length > 0) return;
        if (this.rest === null) socket.destroy();
        else this.handOver();
      },
    };
    socket.setNoDelay(true);
    socket.setTimeout(this.keepAliveMs);
    for (const [event, listener] of Object.entries(this.listeners)) socket.on(event, listener);
  }

  read(chunk) {
    if (this.rest === null) this.rest = chunk;
    else if (this.waiting !== null) {
      // A long body comes in many pieces: joined once, not once per piece.
      this.parts.push(chunk);
      this.have += chunk.length;
      if (this.have < this.waiting.total) return;
      this.rest = Buffer.concat([this.rest, ...this.parts]);
      this.parts = [];
    } else this.rest = Buffer.concat([this.rest, chunk]);
    this.take();
  }

  // Serves every whole request read so far.
  take() {
    while (this.rest !== null && !this.ending && !this.handing) {
      const buf = this.rest;
      let request;
      let total;
      if (this.waiting !== null) {
        ({ request, total } = this.waiting);
      } else {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0 || end > MAX_HEAD_BYTES) {
          if (end > MAX_HEAD_BYTES || buf.length > MAX_HEAD_BYTES) this.handOver();
          return;
        }
        request = readHead(buf.latin1Slice(0, end), this.memo);
        if (request === null || request.length > this.maxBody) {
          this.handOver();
          return;
        }
        total = end + 4 + request.length;
      }
      if (buf.length < total) {
        this.waiting = { request, total };
        this.have = buf.length;
        return;
      }
      this.waiting = null;
      const body = buf.subarray(total - request.length, total);
      this.rest = buf.length === total ? null : buf.subarray(total);
      if (request.close) {
        this.ending = true;
        this.socket.pause();
      }
      request.socket = this.socket;
      const response = new PlainResponse(this, request);
      this.answers.push(response);
      this.onRequest(request, response, body);
    }
  }

  // Writes what the answers have ready, in order: the first one's as it
  // comes, those after it once the ones before have ended. With `from`, the
  // answer that wrote: whether it may write more before a 'drain'.
  answered(from) {
    const socket = this.socket;
    while (this.answers.length > 0) {
      const response = this.answers[0];
      const out = response.out;
      if (out.length > 0 && socket.writable) {
        response.out = [];
        response.queued = 0;
        if (out.length === 1) socket.write(out[0]);
        else {
          socket.cork();
          for (const piece of out) socket.write(piece);
          socket.uncork();
        }
        // A client that does not read its answers is not read from either.
        if (socket.writableNeedDrain) socket.pause();
      }
      if (!response.done) break;
      this.answers.shift();
      if (response.close) {
        this.ending = true;
        for (const later of this.answers) closed(later);
        this.answers.length = 0;
        socket.end();
        closed(response);
        return false;
      }
      closed(response);
      // The next one may have waited for this one to end, not for the socket.
      const next = this.answers[0];
      if (next?.waitsDrain && !socket.writableNeedDrain) {
        next.waitsDrain = false;
        process.nextTick(() => next.emit('drain'));
      }
    }
    if (this.answers.length > 0) {
      if (from === undefined) return true;
      const wait = from === this.answers[0] ? socket.writableNeedDrain : from.queued >= QUEUED_BYTES;
      if (wait) from.waitsDrain = true;
      return !wait;
    }
    if (this.handing) this.handOverNow();
    else if (this.ending && !socket.destroyed) socket.end();
    return true;
  }

  // Node's server reads the rest of the connection, once the answers read so far are out.
  handOver() {
    this.handing = true;
    this.socket.pause();
    if (this.answers.length === 0) this.handOverNow();
  }

  handOverNow() {
    const socket = this.socket;
    if (socket.destroyed) return;
    for (const [event, listener] of Object.entries(this.listeners)) socket.removeListener(event, listener);
    socket.setTimeout(0);
    // The pieces of a body read so far go back too, in the order they came.
    if (this.parts.length > 0) this.rest = Buffer.concat([this.rest, ...this.parts]);
    if (this.rest !== null) socket.unshift(this.rest);
    this.rest = null;
    this.parts = [];
    this.waiting = null;
    this.handover.emit('connection', socket);
    socket.resume();
  }
}

// A server for `onRequest(request, response, body)`; `handover` is the Node
// HTTP server that takes the connections it does not serve itself. Options:
// keepAliveMs (how long a connection may idle between requests, 65 s),
// maxBody (bytes: a larger stated body goes to Node's server, to be
// streamed there instead of held whole; no limit), halfOpen (false: a client
// that ends its side has given up on the answers still due, as with Node's
// server by default; true).
function createPlainServer(handover, onRequest, options = {}) {
  // Half-open as Node's server: a client that has sent its last request still gets the answers.
  return net.createServer({ noDelay: true, allowHalfOpen: true }, (socket) => new PlainConnection(socket, handover, onRequest, options));
}

module.exports = { createPlainServer, readHead };
