// Statements of the console's text: one linear pass that knows PostgreSQL's
// strings, quoted identifiers, dollar quotes and (nested) comments, so a ";"
// inside any of them never splits. Offsets are UTF-16 code units, as the
// editor reports them.

export interface Statement {
  text: string;
  start: number;
  end: number;
}

export type LexState = 'top' | 'single' | 'escape' | 'ident' | 'dollar' | 'line' | 'block';

const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v';
const isTagStart = (c: string) => /[A-Za-z_]/.test(c);
const isTagChar = (c: string) => /[A-Za-z0-9_]/.test(c);

/** The dollar tag opening at `i` ("$$" or "$name$"), or null when "$" opens none (as in "$1"). */
export function dollarTagAt(text: string, i: number): string | null {
  if (text[i] !== '$') return null;
  let j = i + 1;
  if (text[j] === '$') return '$$';
  if (j >= text.length || !isTagStart(text[j])) return null;
  while (j < text.length && isTagChar(text[j])) j++;
  return text[j] === '$' ? text.slice(i, j + 1) : null;
}

/**
 * Walks the text with the lexical states of the splitter. `visit` sees each
 * step: its first index, its length (a doubled quote, an escape, a comment's
 * or a dollar quote's delimiter are one step) and the construct the step
 * belongs to ("top" outside strings, identifiers, dollar quotes and comments;
 * delimiters belong to what they open or close, the newline ending a line
 * comment to the top level).
 */
export function walkSql(text: string, visit: (i: number, length: number, region: LexState) => void): void {
  let state: LexState = 'top';
  let depth = 0;
  let tag = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const n = text[i + 1];
    let step = 1;
    let enter: LexState | null = null;
    switch (state) {
      case 'top':
        if (c === "'") {
          const prev = text[i - 1];
          enter = prev === 'E' || prev === 'e' ? 'escape' : 'single';
        } else if (c === '"') enter = 'ident';
        else if (c === '-' && n === '-') {
          enter = 'line';
          step = 2;
        } else if (c === '/' && n === '*') {
          enter = 'block';
          depth = 1;
          step = 2;
        } else if (c === '$') {
          const t = dollarTagAt(text, i);
          if (t) {
            enter = 'dollar';
            tag = t;
            step = t.length;
          }
        }
        break;
      case 'single':
        if (c === "'") {
          if (n === "'") step = 2;
          else enter = 'top';
        }
        break;
      case 'escape':
        if (c === '\\') step = 2;
        else if (c === "'") {
          if (n === "'") step = 2;
          else enter = 'top';
        }
        break;
      case 'ident':
        if (c === '"') {
          if (n === '"') step = 2;
          else enter = 'top';
        }
        break;
      case 'dollar':
        if (c === '$' && text.startsWith(tag, i)) {
          enter = 'top';
          step = tag.length;
        }
        break;
      case 'line':
        if (c === '\n') enter = 'top';
        break;
      case 'block':
        if (c === '/' && n === '*') {
          depth++;
          step = 2;
        } else if (c === '*' && n === '/') {
          depth--;
          step = 2;
          if (depth === 0) enter = 'top';
        }
        break;
    }
    const region: LexState = enter && enter !== 'top' ? enter : state === 'line' && enter === 'top' ? 'top' : state;
    visit(i, step, region);
    if (enter) state = enter;
    i += step;
  }
}

function trimmedPiece(text: string, from: number, to: number): Statement | null {
  let s = from;
  let e = to;
  while (s < e && isSpace(text[s])) s++;
  while (e > s && isSpace(text[e - 1])) e--;
  return s < e ? { text: text.slice(s, e), start: s, end: e } : null;
}

/** The statements of a text in text order. */
export function splitStatements(text: string): Statement[] {
  const out: Statement[] = [];
  let pieceStart = 0;
  let content = false;
  const emit = (to: number) => {
    if (content) {
      const st = trimmedPiece(text, pieceStart, to);
      if (st) out.push(st);
    }
  };
  walkSql(text, (i, _length, region) => {
    if (region === 'line' || region === 'block') return;
    if (region !== 'top') {
      content = true;
      return;
    }
    if (text[i] === ';') {
      emit(i);
      pieceStart = i + 1;
      content = false;
    } else if (!isSpace(text[i])) content = true;
  });
  emit(text.length);
  return out;
}

/** The statement the cursor belongs to: whitespace and comments after a statement belong to it. */
export function statementAt(text: string, offset: number): Statement | null {
  const all = splitStatements(text);
  for (let k = 0; k < all.length; k++) {
    const st = all[k];
    const next = all[k + 1];
    const limit = next ? next.start : text.length;
    if (offset >= st.start && offset <= limit && (offset <= st.end || !next || offset < next.start)) return st;
  }
  return null;
}

/** Every statement overlapping the range, each taken whole. */
export function statementsTouching(text: string, a: number, b: number): Statement[] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  return splitStatements(text).filter((st) => st.start < hi && st.end > lo);
}

function lineAndColumn(text: string, offset: number): { line: number; column: number } {
  let line = 1;
  let lastNewline = -1;
  for (let i = 0; i < offset && i < text.length; i++) {
    if (text[i] === '\n') {
      line++;
      lastNewline = i;
    }
  }
  return { line, column: offset - lastNewline };
}

/** The lines a statement covers, counted from 1 (the editor's decoration range). */
export function statementLines(text: string, st: Statement): { startLine: number; endLine: number; startColumn: number; endColumn: number } {
  const start = lineAndColumn(text, st.start);
  const end = lineAndColumn(text, st.end);
  return { startLine: start.line, endLine: end.line, startColumn: 1, endColumn: end.column };
}

// The server's words that cannot stand unquoted as a table or column name
// (its reserved keywords and those that may name only a type or function).
const RESERVED_WORDS = new Set(
  (
    'all analyse analyze and any array as asc asymmetric both case cast check collate column constraint create ' +
    'current_catalog current_date current_role current_time current_timestamp current_user default deferrable desc ' +
    'distinct do else end except false fetch for foreign from grant group having in initially intersect into lateral ' +
    'leading limit localtime localtimestamp not null offset on only or order placing primary references returning ' +
    'select session_user some symmetric table then to trailing true union unique user using variadic when where ' +
    'window with authorization binary collation concurrently cross current_schema freeze full ilike inner is isnull ' +
    'join left like natural notnull outer overlaps right similar tablesample verbose'
  ).split(' '),
);

/** A lower-case plain name that is no reserved word stays; anything else is double-quoted with inner quotes doubled. */
export function quoteIdentIfNeeded(name: string): string {
  return /^[a-z_][a-z0-9_]*$/.test(name) && !RESERVED_WORDS.has(name) ? name : `"${name.replace(/"/g, '""')}"`;
}

/**
 * A table name as typed ("public.users", "app"."My Table"), each dotted part
 * quoted on its own: a part already in double quotes stays as written. A name
 * whose quotes do not close, or with an empty part, is quoted whole.
 */
export function quoteQualifiedName(name: string): string {
  const parts: string[] = [];
  let i = 0;
  while (i <= name.length) {
    if (name[i] === '"') {
      let j = i + 1;
      while (j < name.length && !(name[j] === '"' && name[j + 1] !== '"')) j += name[j] === '"' ? 2 : 1;
      if (j >= name.length) return quoteIdentIfNeeded(name);
      parts.push(name.slice(i, j + 1));
      i = j + 1;
    } else {
      const dot = name.indexOf('.', i);
      const end = dot < 0 ? name.length : dot;
      const part = name.slice(i, end);
      if (part === '') return quoteIdentIfNeeded(name);
      parts.push(quoteIdentIfNeeded(part));
      i = end;
    }
    if (i === name.length) break;
    if (name[i] !== '.') return quoteIdentIfNeeded(name);
    i += 1;
    if (i === name.length) return quoteIdentIfNeeded(name);
  }
  return parts.join('.');
}
