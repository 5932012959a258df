// The server side of the tunnel's WebSocket, kept lean: every relayed
// request crosses it three to five times, and a general WebSocket library's
// streams and events per message cost the stand-in more than the public
// request itself. It takes whole messages only as far as the program sends
// them (no extensions), answers pings, and ends on a close or a protocol
// fault. Sending is by whole frames (`write` takes ready frame bytes), so
// what the relay sends and the pongs written here never interleave within
// a frame.
import crypto from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// The WebSocket frame head (FIN set, unmasked, as a server sends) of a message
// of `length` bytes, written at `at`; its size.
export function putFrameHead(buf, at, opcode, length) {
  buf[at] = 0x80 | opcode;
  if (length < 126) {
    buf[at + 1] = length;
    return 2;
  }
  if (length < 65536) {
    buf[at + 1] = 126;
    buf.writeUInt16BE(length, at + 2);
    return 4;
  }
  buf[at + 1] = 127;
  buf.writeUInt32BE(Math.floor(length / 2 ** 32), at + 2);
  buf.writeUInt32BE(length >>> 0, at + 6);
  return 10;
}
export const frameHeadSize = (length) => (length < 126 ? 2 : length < 65536 ? 4 : 10);

function controlFrame(opcode, payload) {
  const buf = Buffer.allocUnsafe(2 + payload.length);
  putFrameHead(buf, 0, opcode, payload.length);
  payload.copy(buf, 2);
  return buf;
}

function unmask(buf, start, end, mask) {
  for (let i = start, k = 0; i < end; i++, k = (k + 1) & 3) buf[i] ^= mask[k];
}

export class TunnelSocket {
  /** Answers the upgrade; null (and the socket answered 400) when it is no WebSocket one. */
  static accept(req, socket, head, maxMessage) {
    const key = req.headers['sec-websocket-key'];
    if ((req.headers.upgrade ?? '').toLowerCase() !== 'websocket' || !key || req.headers['sec-websocket-version'] !== '13') {
      socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return null;
    }
    const acceptKey = crypto.createHash('sha1').update(key + GUID).digest('base64');
    socket.setNoDelay(true);
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${acceptKey}\r\n\r\n`);
    return new TunnelSocket(socket, head, maxMessage);
  }

  constructor(socket, head, maxMessage) {
    this.socket = socket;
    this.maxMessage = maxMessage;
    this.readyState = 1; // 1 open, 2 closing, 3 closed
    this.onmessage = () => {};
    this.onclose = () => {};
    this.pending = null; // the pieces of a frame not complete yet
    this.pendingBytes = 0;
    this.needed = 0; // the bytes that frame needs
    this.fragments = null; // [opcode, Buffer...] of a message in pieces
    this.fragmentBytes = 0;
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('error', () => {});
    // The public server keeps sockets half open: the program's end of the
    // connection is this side's end too.
    socket.on('end', () => {
      this.readyState = 2;
      socket.end();
    });
    socket.on('close', () => {
      if (this.readyState === 3) return;
      this.readyState = 3;
      this.onclose();
    });
    if (head?.length) queueMicrotask(() => this.receive(head));
  }

  write(buf, cb) {
    this.socket.write(buf, cb);
  }

  terminate() {
    this.readyState = 2;
    this.socket.destroy();
  }

  fail(code) {
    if (this.readyState !== 1) return;
    this.readyState = 2;
    const reason = Buffer.allocUnsafe(2);
    reason.writeUInt16BE(code, 0);
    this.socket.end(controlFrame(0x8, reason));
  }

  receive(chunk) {
    // A frame that came in pieces is put together once it is whole, not
    // once a read: a large message is copied once.
    if (this.pending) {
      this.pending.push(chunk);
      this.pendingBytes += chunk.length;
      if (this.pendingBytes < this.needed) return;
      chunk = Buffer.concat(this.pending, this.pendingBytes);
      this.pending = null;
    }
    const buf = chunk;
    let at = 0;
    let needed = 0;
    while (this.readyState === 1 && at < buf.length) {
      const left = buf.length - at;
      if (left < 2) {
        needed = 2;
        break;
      }
      const b0 = buf[at];
      const b1 = buf[at + 1];
      let length = b1 & 0x7f;
      let headSize = 2;
      if (length === 126) {
        if (left < 4) {
          needed = 4;
          break;
        }
        length = buf.readUInt16BE(at + 2);
        headSize = 4;
      } else if (length === 127) {
        if (left < 10) {
          needed = 10;
          break;
        }
        length = buf.readUInt32BE(at + 2) * 2 ** 32 + buf.readUInt32BE(at + 6);
        headSize = 10;
      }
      // A client masks every frame, and this side takes no extension.
      if ((b1 & 0x80) === 0 || (b0 & 0x70) !== 0) return this.fail(1002);
      if (length > this.maxMessage) return this.fail(1009);
      if (left < headSize + 4 + length) {
        needed = headSize + 4 + length;
        break;
      }
      const mask = buf.subarray(at + headSize, at + headSize + 4);
      const start = at + headSize + 4;
      const end = start + length;
      unmask(buf, start, end, mask);
      at = end;
      this.frame(b0 & 0x80, b0 & 0x0f, buf.subarray(start, end));
    }
    if (at < buf.length && this.readyState === 1) {
      this.pending = [buf.subarray(at)];
      this.pendingBytes = buf.length - at;
      this.needed = needed;
    }
  }

  frame(fin, opcode, payload) {
    if (opcode >= 0x8) {
      if (!fin || payload.length > 125) return this.fail(1002);
      if (opcode === 0x9) this.socket.write(controlFrame(0xa, payload));
      else if (opcode === 0x8) {
        this.readyState = 2;
        this.socket.end(controlFrame(0x8, payload.subarray(0, 2)));
      }
      return;
    }
    if (opcode === 0x0) {
      if (!this.fragments) return this.fail(1002);
    } else if (opcode === 0x1 || opcode === 0x2) {
      if (this.fragments) return this.fail(1002);
      if (fin) return this.onmessage(payload, opcode === 0x2);
      this.fragments = [opcode];
      this.fragmentBytes = 0;
    } else {
      return this.fail(1002);
    }
    this.fragmentBytes += payload.length;
    if (this.fragmentBytes > this.maxMessage) return this.fail(1009);
    this.fragments.push(payload);
    if (!fin) return;
    const [first, ...pieces] = this.fragments;
    this.fragments = null;
    this.onmessage(Buffer.concat(pieces), first === 0x2);
  }
}
