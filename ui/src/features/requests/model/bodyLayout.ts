// The rows of a large body view: the shown text as UTF-8 bytes with the byte
// offset at which every display row starts. A row is one line of the text,
// or a piece of at most ROW_BYTES bytes of a longer line, so that a body of
// one 50 MB line still draws a few short rows at a time. The view decodes
// only the rows it draws; the text itself can then stay out of the page.

export const ROW_BYTES = 2000;

export interface BodyLayout {
  /** The shown text, UTF-8. */
  bytes: Uint8Array;
  /** Byte offset of each row's start, and one more entry: the end of the text. */
  starts: Uint32Array;
  /** The 1-based line of the text each row belongs to. */
  lineOf: Uint32Array;
  /** Number of rows. */
  rows: number;
  /** Bytes of the longest row (an upper bound on its width in characters). */
  widest: number;
}

/** Where each row starts in the text, counted in UTF-16 units (what search answers in). */
export interface LaidOutText {
  layout: BodyLayout;
  charStarts: Uint32Array;
}

const utf8Length = (c: number, next: number): number => {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  // A surrogate pair is one four-byte character; a lone surrogate encodes as U+FFFD (three bytes).
  if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) return 4;
  return 3;
};

/** A list of offsets that grows in place: millions of rows stay one typed buffer, not boxed numbers. */
export class Offsets {
  private buf = new Uint32Array(1024);
  length = 0;
  constructor(first?: number) {
    if (first !== undefined) this.push(first);
  }
  last(): number {
    return this.length > 0 ? this.buf[this.length - 1] : 0;
  }
  push(v: number): void {
    if (this.length === this.buf.length) {
      const next = new Uint32Array(this.buf.length * 2);
      next.set(this.buf);
      this.buf = next;
    }
    this.buf[this.length++] = v;
  }
  /** The offsets as a buffer of their own (it may be sent away). */
  take(): Uint32Array {
    return this.buf.slice(0, this.length);
  }
}

export function layoutText(text: string, rowBytes = ROW_BYTES): LaidOutText {
  const bytes = new TextEncoder().encode(text);
  const byteStarts = new Offsets();
  const charStarts = new Offsets();
  const lineOf = new Offsets();
  let line = 1;
  let widest = 0;
  const newRow = (byteAt: number, charAt: number, nextLine: boolean) => {
    if (nextLine) line += 1;
    byteStarts.push(byteAt);
    charStarts.push(charAt);
    lineOf.push(line);
  };
  const ascii = bytes.length === text.length;
  // Only ASCII: bytes and UTF-16 units line up.
  if (ascii) return layoutAscii(bytes, rowBytes);
  newRow(0, 0, false);
  let b = 0;
  let rowStart = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      b += 1;
      widest = Math.max(widest, b - 1 - rowStart);
      rowStart = b;
      newRow(b, i + 1, true);
      continue;
    }
    const n = utf8Length(c, i + 1 < text.length ? text.charCodeAt(i + 1) : 0);
    if (b + n - rowStart > rowBytes) {
      widest = Math.max(widest, b - rowStart);
      rowStart = b;
      newRow(b, i, false);
    }
    b += n;
    if (n === 4) i += 1;
  }
  widest = Math.max(widest, b - rowStart);
  const rows = byteStarts.length;
  byteStarts.push(bytes.length);
  charStarts.push(text.length);
  return {
    layout: { bytes, starts: byteStarts.take(), lineOf: lineOf.take(), rows, widest },
    charStarts: charStarts.take(),
  };
}

/**
 * The rows of ASCII text held as bytes. The line breaks are found in the
 * bytes (a search of the text line by line is many times slower), and a row
 * starts at the same offset in bytes and in UTF-16 units.
 */
export function layoutAscii(bytes: Uint8Array, rowBytes = ROW_BYTES): LaidOutText {
  const byteStarts = new Offsets();
  const lineOf = new Offsets();
  let line = 1;
  let widest = 0;
  byteStarts.push(0);
  lineOf.push(1);
  let at = 0;
  for (;;) {
    const nl = bytes.indexOf(10, at);
    const end = nl === -1 ? bytes.length : nl;
    for (let cut = at + rowBytes; cut < end; cut += rowBytes) {
      byteStarts.push(cut);
      lineOf.push(line);
    }
    widest = Math.max(widest, Math.min(end - at, rowBytes));
    if (nl === -1) break;
    at = nl + 1;
    line += 1;
    byteStarts.push(at);
    lineOf.push(line);
  }
  const rows = byteStarts.length;
  byteStarts.push(bytes.length);
  const starts = byteStarts.take();
  return { layout: { bytes, starts, lineOf: lineOf.take(), rows, widest }, charStarts: starts.slice() };
}

const decoder = new TextDecoder();

/** The text of one row, without its line break. */
export function rowText(layout: BodyLayout, row: number): string {
  if (row < 0 || row >= layout.rows) return '';
  const start = layout.starts[row];
  let end = layout.starts[row + 1];
  if (end > start && layout.bytes[end - 1] === 10) end -= 1;
  if (end > start && layout.bytes[end - 1] === 13) end -= 1;
  return decoder.decode(layout.bytes.subarray(start, end));
}

/** The last row that starts at or before a UTF-16 offset of the text. */
export function rowAt(charStarts: Uint32Array, offset: number): number {
  let lo = 0;
  let hi = charStarts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (charStarts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return Math.max(0, lo);
}

export interface Match {
  row: number;
  /** Offset of the match in the row's text, in UTF-16 units. */
  column: number;
  length: number;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * The first match of `query` (letter case ignored) at or after the given
 * offset, wrapping to the start; null when there is none.
 */
export function findInText(text: string, charStarts: Uint32Array, query: string, from: number): (Match & { offset: number }) | null {
  if (!query) return null;
  const re = new RegExp(escapeRegExp(query), 'gi');
  re.lastIndex = Math.max(0, Math.min(from, text.length));
  let m = re.exec(text);
  if (!m && from > 0) {
    re.lastIndex = 0;
    m = re.exec(text);
  }
  if (!m) return null;
  const row = rowAt(charStarts, m.index);
  return { row, column: m.index - charStarts[row], length: m[0].length, offset: m.index };
}
