/* global host */
// The part of every guest that gives scripts the usual helpers beyond the
// language itself: timers, text encoding, Base64 and crypto, each built on the
// host object. It is the head of a guest's source: `host` is in scope.
const bytesOf = (data) => {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('expected an ArrayBuffer or a typed array');
};
const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const fromHex = (hex) => {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
};
const utf8Encode = (text) => {
  const out = [];
  const s = String(text);
  for (let i = 0; i < s.length; i++) {
    let c = s.codePointAt(i);
    if (c > 0xffff) i++;
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return new Uint8Array(out);
};
const utf8Decode = (bytes) => {
  let s = '';
  for (let i = 0; i < bytes.length; ) {
    const b = bytes[i];
    const need = b < 0x80 ? 0 : b >= 0xf0 && b < 0xf8 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : -1;
    let c = need === 0 ? b : need === 1 ? b & 31 : need === 2 ? b & 15 : b & 7;
    let ok = need >= 0 && i + need < bytes.length + 0;
    for (let k = 1; ok && k <= need; k++) {
      const n = bytes[i + k];
      if (n === undefined || (n & 0xc0) !== 0x80) ok = false;
      else c = (c << 6) | (n & 63);
    }
    if (!ok) {
      s += '\ufffd';
      i += 1;
      continue;
    }
    s += String.fromCodePoint(c > 0x10ffff ? 0xfffd : c);
    i += need + 1;
  }
  return s;
};
const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const btoa = (text) => {
  const s = String(text);
  let out = '';
  for (let i = 0; i < s.length; i += 3) {
    const a = s.charCodeAt(i);
    const b = s.charCodeAt(i + 1);
    const c = s.charCodeAt(i + 2);
    if (a > 255 || b > 255 || c > 255) throw new Error('btoa: the text holds characters outside Latin-1');
    const n = (a << 16) | ((b || 0) << 8) | (c || 0);
    out += B64[(n >> 18) & 63] + B64[(n >> 12) & 63] + (i + 1 < s.length ? B64[(n >> 6) & 63] : '=') + (i + 2 < s.length ? B64[n & 63] : '=');
  }
  return out;
};
const atob = (text) => {
  const s = String(text).replace(/[\t\n\f\r ]/g, '').replace(/={1,2}$/, '');
  if (/[^A-Za-z0-9+/]/.test(s) || s.length % 4 === 1) throw new Error('atob: the text is not valid Base64');
  let out = '';
  for (let i = 0; i < s.length; i += 4) {
    const n = (B64.indexOf(s[i]) << 18) | (B64.indexOf(s[i + 1]) << 12) | ((B64.indexOf(s[i + 2]) & 63) << 6) | (B64.indexOf(s[i + 3]) & 63);
    out += String.fromCharCode((n >> 16) & 255);
    if (i + 2 < s.length) out += String.fromCharCode((n >> 8) & 255);
    if (i + 3 < s.length) out += String.fromCharCode(n & 255);
  }
  return out;
};
class TextEncoder {
  get encoding() {
    return 'utf-8';
  }
  encode(text = '') {
    return utf8Encode(text);
  }
}
class TextDecoder {
  get encoding() {
    return 'utf-8';
  }
  decode(data) {
    return data === undefined ? '' : utf8Decode(bytesOf(data));
  }
}
const intervals = new Map();
let nextInterval = 1;
const timerApi = {
  setTimeout: (fn, ms, ...args) => host.setTimeout(() => fn(...args), Number(ms) || 0),
  clearTimeout: (id) => host.clearTimeout(id),
  setInterval: (fn, ms, ...args) => {
    const id = nextInterval++;
    const tick = () => {
      intervals.set(id, host.setTimeout(tick, Number(ms) || 0));
      fn(...args);
    };
    intervals.set(id, host.setTimeout(tick, Number(ms) || 0));
    return id;
  },
  clearInterval: (id) => {
    if (intervals.has(id)) host.clearTimeout(intervals.get(id));
    intervals.delete(id);
  },
};
const crypto = {
  randomUUID: () => host.call('randomUUID', ''),
  getRandomValues: (array) => {
    const bytes = bytesOf(array);
    bytes.set(fromHex(host.call('randomBytes', String(bytes.length))));
    return array;
  },
  subtle: {
    digest: (algorithm, data) =>
      new Promise((resolve, reject) => {
        const name = typeof algorithm === 'string' ? algorithm : algorithm && algorithm.name;
        host.callAsync('digest', JSON.stringify({ name: String(name), hex: hexOf(bytesOf(data)) }), (hex) => resolve(fromHex(hex).buffer), (e) => reject(new Error(e)));
      }),
  },
};
for (const [name, value] of Object.entries({ ...timerApi, btoa, atob, TextEncoder, TextDecoder, crypto })) {
  Object.defineProperty(globalThis, name, { value, writable: true, configurable: true, enumerable: false });
}
// Log values travel as text: undefined, errors and what JSON cannot hold keep a readable form.
const wire = (v) => {
  if (v === undefined) return { u: 1 };
  if (v instanceof Error) return { e: `${v.name}: ${v.message}` };
  if (typeof v === 'function' || typeof v === 'symbol' || typeof v === 'bigint') return { s: String(v) };
  try {
    const text = JSON.stringify(v);
    return text === undefined ? { s: String(v) } : { j: text };
  } catch {
    return { s: String(v) };
  }
};
// eslint-disable-next-line @typescript-eslint/no-unused-vars -- used by the guest part that follows
const sendLog = (level, values) => host.call('log', JSON.stringify({ level, values: values.map(wire) }));
