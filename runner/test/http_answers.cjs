'use strict';
// A client's view of HTTP/1.1 answers on a raw socket, for tests that send
// their requests byte by byte (the mock's framing, the relay stand-in's
// public side).

// Reads HTTP/1.1 answers off a socket: `next(head)` resolves with the next
// whole answer ({status, headers, body}); `head` says the request was HEAD.
function reader(socket) {
  let buf = Buffer.alloc(0);
  let ended = false;
  const waiters = [];
  const parse = (head) => {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return null;
    const lines = buf.latin1Slice(0, end).split('\r\n');
    const status = Number(lines[0].split(' ')[1]);
    const headers = {};
    for (const line of lines.slice(1)) {
      const at = line.indexOf(':');
      const name = line.slice(0, at).toLowerCase();
      const value = line.slice(at + 1).trim();
      headers[name] = name in headers ? `${headers[name]}, ${value}` : value;
    }
    let at = end + 4;
    let body = Buffer.alloc(0);
    if (head || status < 200 || status === 204 || status === 304) {
      // no body
    } else if (/chunked/i.test(headers['transfer-encoding'] ?? '')) {
      const parts = [];
      for (;;) {
        const eol = buf.indexOf('\r\n', at);
        if (eol < 0) return null;
        const size = parseInt(buf.latin1Slice(at, eol), 16);
        if (buf.length < eol + 2 + size + 2) return null;
        parts.push(buf.subarray(eol + 2, eol + 2 + size));
        at = eol + 2 + size + 2;
        if (size === 0) break;
      }
      body = Buffer.concat(parts);
    } else if (headers['content-length'] !== undefined) {
      const length = Number(headers['content-length']);
      if (buf.length < at + length) return null;
      body = buf.subarray(at, at + length);
      at += length;
    } else {
      // Framed by the end of the connection.
      if (!ended) return null;
      body = buf.subarray(at);
      at = buf.length;
    }
    buf = buf.subarray(at);
    return { status, headers, body: body.toString('utf8'), raw: lines.join('\n') };
  };
  const pump = () => {
    while (waiters.length > 0) {
      const got = parse(waiters[0].head);
      if (got === null) {
        if (ended) waiters.shift().resolve(null);
        else return;
      } else waiters.shift().resolve(got);
    }
  };
  socket.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    pump();
  });
  socket.on('close', () => {
    ended = true;
    pump();
  });
  return {
    next: (head = false) =>
      new Promise((resolve) => {
        waiters.push({ head, resolve });
        pump();
      }),
    closed: new Promise((resolve) => socket.on('close', resolve)),
  };
}

module.exports = { reader };
