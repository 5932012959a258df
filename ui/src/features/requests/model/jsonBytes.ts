import { layoutAscii, Offsets, ROW_BYTES, type LaidOutText } from './bodyLayout';

// Pretty-printing a large JSON body straight from its bytes, in one pass:
// the text JSON.stringify(JSON.parse(body), null, 2) gives, without the
// parsed value, the second text and its encoding in between. Only bodies
// whose printed form is their own tokens re-spaced take this way; anything
// that printing would change (a number not in its shortest form, a \u or \/
// escape, a repeated key, a key that sorts as an index, text beyond ASCII)
// or that is not JSON answers null, and the caller takes the long way.

const SPACE = 0x20;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const isWhite = (c: number) => c === SPACE || c === 0x09 || c === 0x0a || c === 0x0d;
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
const latin1 = new TextDecoder('latin1');

class Out {
  bytes: Uint8Array;
  at = 0;
  /** Where each line starts, and the longest line so far in bytes. */
  lines = new Offsets(0);
  longest = 0;
  constructor(size: number) {
    this.bytes = new Uint8Array(Math.max(1024, size));
  }
  room(n: number): void {
    if (this.at + n <= this.bytes.length) return;
    const next = new Uint8Array(Math.max(this.bytes.length * 2, this.at + n));
    next.set(this.bytes.subarray(0, this.at));
    this.bytes = next;
  }
  byte(c: number): void {
    this.room(1);
    this.bytes[this.at++] = c;
  }
  copy(from: Uint8Array, start: number, end: number): void {
    this.room(end - start);
    const o = this.bytes;
    let at = this.at;
    // Tokens are short: a loop is cheaper than a view of each.
    if (end - start < 64) for (let i = start; i < end; i++) o[at++] = from[i];
    else {
      o.set(from.subarray(start, end), at);
      at += end - start;
    }
    this.at = at;
  }
  line(depth: number): void {
    this.room(1 + 2 * depth);
    const o = this.bytes;
    let at = this.at;
    this.longest = Math.max(this.longest, at - this.lines.last());
    o[at++] = 0x0a;
    this.lines.push(at);
    for (let i = 0; i < 2 * depth; i++) o[at++] = SPACE;
    this.at = at;
  }
}

interface Frame {
  object: boolean;
  /** Byte ranges of the keys met so far (objects only), to find a repeated one. */
  keys: number[];
  named?: Set<string>;
}

/** Whether a key is an array index, which an object lists first, whatever its place. */
function isIndexKey(b: Uint8Array, start: number, end: number): boolean {
  const n = end - start;
  if (n === 0 || n > 10) return false;
  for (let i = start; i < end; i++) if (!isDigit(b[i])) return false;
  if (n > 1 && b[start] === 0x30) return false;
  return Number(latin1.decode(b.subarray(start, end))) < 4294967295;
}

function sameBytes(b: Uint8Array, s1: number, e1: number, s2: number, e2: number): boolean {
  if (e1 - s1 !== e2 - s2) return false;
  for (let i = 0; i < e1 - s1; i++) if (b[s1 + i] !== b[s2 + i]) return false;
  return true;
}

/** Whether the key is new in its object; objects of many keys keep them in a set. */
function firstTime(frame: Frame, b: Uint8Array, start: number, end: number): boolean {
  if (frame.named) {
    const k = latin1.decode(b.subarray(start, end));
    if (frame.named.has(k)) return false;
    frame.named.add(k);
    return true;
  }
  for (let i = 0; i < frame.keys.length; i += 2) if (sameBytes(b, frame.keys[i], frame.keys[i + 1], start, end)) return false;
  frame.keys.push(start, end);
  if (frame.keys.length > 32) {
    frame.named = new Set();
    for (let i = 0; i < frame.keys.length; i += 2) frame.named.add(latin1.decode(b.subarray(frame.keys[i], frame.keys[i + 1])));
  }
  return true;
}

/**
 * The first rows of a large JSON body, printed from its first `prefixBytes`
 * bytes: what the view draws while the whole body is laid out. Answers the
 * whole lines printed before the prefix ran out, as the whole body prints
 * them, or null when there are none or the prefix is not for this way.
 */
export function layoutJsonPrefix(b: Uint8Array, prefixBytes: number, rowBytes = ROW_BYTES): LaidOutText | null {
  if (prefixBytes >= b.length) return null;
  return layoutJsonBytes(b.subarray(0, prefixBytes), rowBytes, true);
}

/** The pretty-printed JSON of ASCII bytes, laid out in rows; null when it is not for this way. */
export function layoutJsonBytes(b: Uint8Array, rowBytes = ROW_BYTES, prefix = false): LaidOutText | null {
  const n = b.length;
  const out = new Out(n + (n >> 1));
  // One frame per depth, kept for the next container at that depth: a body of
  // a million objects makes no million frames.
  const frames: Frame[] = [];
  let depth = 0;
  const top = () => frames[depth - 1];
  const open = (object: boolean) => {
    const f = frames[depth] ?? (frames[depth] = { object, keys: [] });
    f.object = object;
    f.keys.length = 0;
    f.named = undefined;
    depth++;
  };
  let p = 0;
  // Whether the text ran out before what it held could be told (a prefix only).
  let short = false;
  const white = () => {
    while (p < n && isWhite(b[p])) p++;
    if (p >= n) short = true;
  };
  // A word or number that fails may only have been cut: it runs to the end.
  const cut = () => {
    let k = p;
    while (k < n && b[k] !== 0x2c && b[k] !== 0x5d && b[k] !== 0x7d && !isWhite(b[k])) k++;
    if (k >= n) short = true;
    return -1;
  };

  // A string from its opening quote; answers the index after its closing one, or -1.
  const string = (): number => {
    let i = p + 1;
    for (;;) {
      if (i >= n) {
        short = true;
        return -1;
      }
      const c = b[i];
      if (c === QUOTE) return i + 1;
      if (c < SPACE || c >= 0x80) return -1;
      if (c === BACKSLASH) {
        if (i + 1 >= n) short = true;
        const e = b[i + 1];
        if (e !== QUOTE && e !== BACKSLASH && e !== 0x62 && e !== 0x66 && e !== 0x6e && e !== 0x72 && e !== 0x74) return -1;
        i += 2;
      } else i++;
    }
  };

  // A number: valid, and written as printing writes it.
  const number = (): number => {
    const start = p;
    let i = p;
    if (b[i] === 0x2d) i++;
    if (b[i] === 0x30) i++;
    else if (isDigit(b[i])) while (isDigit(b[i])) i++;
    else return -1;
    let plain = true;
    if (b[i] === 0x2e) {
      plain = false;
      i++;
      if (!isDigit(b[i])) return -1;
      while (isDigit(b[i])) i++;
    }
    if (b[i] === 0x65 || b[i] === 0x45) {
      plain = false;
      i++;
      if (b[i] === 0x2b || b[i] === 0x2d) i++;
      if (!isDigit(b[i])) return -1;
      while (isDigit(b[i])) i++;
    }
    const digits = i - start - (b[start] === 0x2d ? 1 : 0);
    if (plain && digits <= 15 && !(b[start] === 0x2d && b[start + 1] === 0x30)) return i;
    const text = latin1.decode(b.subarray(start, i));
    return String(Number(text)) === text ? i : -1;
  };

  const word = (w: string): number => {
    for (let k = 0; k < w.length; k++) if (b[p + k] !== w.charCodeAt(k)) return -1;
    return p + w.length;
  };

  // One value at p, or the opening of a container; false when the text is not for this way.
  const value = (): boolean => {
    white();
    const c = b[p];
    if (c === 0x7b || c === 0x5b) {
      const close = c === 0x7b ? 0x7d : 0x5d;
      p++;
      white();
      // Cut before its end is seen, a container may yet be empty ("{}" on its line).
      if (short) return false;
      if (b[p] === close) {
        out.byte(c);
        out.byte(close);
        p++;
        return true;
      }
      out.byte(c);
      open(c === 0x7b);
      out.line(depth);
      return c === 0x7b ? key() : value();
    }
    let end: number;
    if (c === QUOTE) end = string();
    else if (c === 0x2d || isDigit(c)) end = number();
    else if (c === 0x74) end = word('true');
    else if (c === 0x66) end = word('false');
    else if (c === 0x6e) end = word('null');
    else return false;
    if (end < 0) {
      if (c !== QUOTE) cut();
      return false;
    }
    out.copy(b, p, end);
    p = end;
    return true;
  };

  // A key and its colon, then the value's start.
  const key = (): boolean => {
    white();
    if (b[p] !== QUOTE) return false;
    const end = string();
    if (end < 0) return false;
    const frame = top();
    if (isIndexKey(b, p + 1, end - 1) || !firstTime(frame, b, p + 1, end - 1)) return false;
    out.copy(b, p, end);
    p = end;
    white();
    if (b[p] !== 0x3a) return false;
    p++;
    out.byte(0x3a);
    out.byte(SPACE);
    return value();
  };

  // A prefix stops where its text runs out: the lines printed before the
  // last one are whole, the last one may have been cut.
  const stop = (): LaidOutText | null => (prefix && short ? linesSoFar(out, rowBytes) : null);
  try {
    if (!value()) return stop();
  } catch {
    // Nesting too deep to follow here: the long way decides.
    return null;
  }
  // After each value: the next member, or the container's end.
  while (depth > 0) {
    white();
    const frame = top();
    const c = b[p];
    if (c === 0x2c) {
      p++;
      out.byte(0x2c);
      out.line(depth);
      try {
        if (!(frame.object ? key() : value())) return stop();
      } catch {
        return null;
      }
    } else if (c === (frame.object ? 0x7d : 0x5d)) {
      p++;
      depth--;
      out.line(depth);
      out.byte(c);
    } else return stop();
  }
  white();
  // A prefix that holds the whole value is no prefix.
  if (prefix || p !== n) return null;
  const printed = out.bytes.slice(0, out.at);
  const longest = Math.max(out.longest, out.at - out.lines.last());
  // A line longer than a row is cut in pieces: the general layout does that.
  if (longest > rowBytes) return layoutAscii(printed, rowBytes);
  out.lines.push(out.at);
  const starts = out.lines.take();
  const rows = starts.length - 1;
  const lineOf = new Uint32Array(rows);
  for (let i = 0; i < rows; i++) lineOf[i] = i + 1;
  return { layout: { bytes: printed, starts, lineOf, rows, widest: longest }, charStarts: starts.slice() };
}

/** The whole lines printed so far, without the one being printed. */
function linesSoFar(out: Out, rowBytes: number): LaidOutText | null {
  const starts = out.lines.take();
  const end = starts[starts.length - 1];
  if (starts.length < 2) return null;
  const printed = out.bytes.slice(0, end);
  let longest = 0;
  for (let i = 1; i < starts.length; i++) longest = Math.max(longest, starts[i] - 1 - starts[i - 1]);
  // The rows end before the line break that ends the last whole line.
  if (longest > rowBytes) return layoutAscii(printed.subarray(0, end - 1), rowBytes);
  const rows = starts.length - 1;
  const lineOf = new Uint32Array(rows);
  for (let i = 0; i < rows; i++) lineOf[i] = i + 1;
  return { layout: { bytes: printed, starts, lineOf, rows, widest: longest }, charStarts: starts.slice() };
}
