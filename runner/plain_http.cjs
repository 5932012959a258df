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
// Host, an oversized head) goes to Node's server with the rest of the
// connection: once the answers already read are out, the unread bytes are
// put back and the socket is handed over, and Node serves it from there on,
// with its own checks and error answers.
const net = require('node:net');
const { STATUS_CODES } = require('node:http');

// As Node's server: a head larger than this is refused (by Node, once handed over).
const MAX_HEAD_BYTES = 16 * 1024;
const KEEP_ALIVE_MS = 65_000;

const REQUEST_LINE = /^(GET|HEAD|POST|PUT|DELETE|PATCH|OPTIONS) (\/[\x21-\x7e]*) HTTP\/1\.1$/;
const HEADER_LINE = /^([!#$%&'*+\-.^_`|~0-9A-Za-z]+):[ \t]*([\x20-\x7e\t]*?)[ \t]*$/;
const CLOSE = /(?:^|[\s,])close(?:$|[\s,])/i;

// The request of a plain head, or null when Node's server should read it.
function readHead(head) {
  const lines = head.split('\r\n');
  const start = REQUEST_LINE.exec(lines[0]);
  if (start === null) return null;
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
  return { method: start[1], url: start[2], headers, length, close };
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

// The answer to one plain request. writeHead and end are the part of
// Node's response that the mock uses; the bytes leave when every answer
// before this one on the connection has left.
class PlainResponse {
  constructor(connection, request) {
    this.connection = connection;
    this.head = request.method === 'HEAD';
    this.close = request.close;
    this.headersSent = false;
    this.status = 200;
    this.headers = null;
    this.bytes = null; // what goes on the wire, once ended
  }

  writeHead(status, headers) {
    this.status = status;
    this.headers = headers;
    return this;
  }

  end(payload) {
    if (this.headersSent) return;
    this.headersSent = true;
    const status = this.status;
    const headers = this.headers ?? {};
    const hasBody = !this.head && status !== 204 && status !== 304 && !(status >= 100 && status < 200);
    let head = `HTTP/1.1 ${status} ${STATUS_CODES[status] || 'unknown'}\r\n`;
    let date = false;
    let length = false;
    let chunked = false;
    let connection = false;
    for (const name in headers) {
      const value = headers[name];
      if (Array.isArray(value)) for (const v of value) head += `${name}: ${v}\r\n`;
      else head += `${name}: ${value}\r\n`;
      // The headers that frame the answer are the script's to set, as with Node's server.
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
            if (/chunked/i.test(String(value))) chunked = true;
            // Without chunks nothing but the end of the connection ends the body.
            else this.close = true;
          }
          break;
        default:
          break;
      }
    }
    if (!date) head += `Date: ${httpDate()}\r\n`;
    if (!connection) head += this.close ? 'Connection: close\r\n' : `Connection: keep-alive\r\nKeep-Alive: timeout=${KEEP_ALIVE_MS / 1000}\r\n`;
    const text = typeof payload === 'string';
    const size = text ? Buffer.byteLength(payload) : payload.length;
    if (!length && hasBody) head += `Content-Length: ${size}\r\n`;
    head += '\r\n';
    // Header values leave as Latin-1, as Node writes them; the usual ASCII
    // head goes out in one piece with a text body.
    const ascii = !/[^\x00-\x7f]/.test(head);
    if (!hasBody || size === 0) this.bytes = ascii ? head : Buffer.from(head, 'latin1');
    else if (chunked) this.bytes = Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from(`${size.toString(16)}\r\n`), text ? Buffer.from(payload) : payload, Buffer.from('\r\n0\r\n\r\n')]);
    else if (ascii && text) this.bytes = head + payload;
    else this.bytes = Buffer.concat([Buffer.from(head, 'latin1'), text ? Buffer.from(payload) : payload]);
    this.connection.answered();
  }

  destroy() {
    this.connection.socket.destroy();
  }
}

// One client connection while it sends plain requests.
class PlainConnection {
  constructor(socket, handover, onRequest) {
    this.socket = socket;
    this.handover = handover;
    this.onRequest = onRequest;
    this.rest = null; // bytes read and not yet taken
    this.waiting = null; // {request, total}: a head read, its body still coming
    this.parts = []; // what came meanwhile, joined once the body is whole
    this.have = 0;
    this.answers = []; // in the order of the requests
    this.ending = false; // the client asked to close: no request after it
    this.handing = false;
    this.listeners = {
      data: (chunk) => this.read(chunk),
      error: () => socket.destroy(),
      drain: () => {
        if (!this.handing && !this.ending) socket.resume();
      },
      // The client sent all it will: its answers still go out, then the connection ends.
      end: () => {
        this.ending = true;
        if (this.answers.length === 0) socket.end();
      },
      // Idle that long between requests, the connection ends; an answer still due keeps it.
      timeout: () => {
        if (this.answers.length === 0) socket.destroy();
      },
    };
    socket.setNoDelay(true);
    socket.setTimeout(KEEP_ALIVE_MS);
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
        request = readHead(buf.latin1Slice(0, end));
        if (request === null) {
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

  // Writes the answers that are due, in order.
  answered() {
    const socket = this.socket;
    while (this.answers.length > 0 && this.answers[0].bytes !== null) {
      const response = this.answers.shift();
      if (socket.destroyed) continue;
      const more = socket.write(response.bytes);
      if (response.close) {
        this.ending = true;
        this.answers.length = 0;
        socket.end();
        return;
      }
      if (!more) socket.pause();
    }
    if (this.answers.length > 0) return;
    if (this.handing) this.handOverNow();
    else if (this.ending && !socket.destroyed) socket.end();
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
    if (this.rest !== null) socket.unshift(this.rest);
    this.rest = null;
    this.handover.emit('connection', socket);
    socket.resume();
  }
}

// A server for `onRequest(request, response, body)`; `handover` is the Node
// HTTP server that takes the connections it does not serve itself.
function createPlainServer(handover, onRequest) {
  // Half-open as Node's server: a client that has sent its last request still gets the answers.
  return net.createServer({ noDelay: true, allowHalfOpen: true }, (socket) => new PlainConnection(socket, handover, onRequest));
}

module.exports = { createPlainServer, readHead };
