// What the cursor is completing in the console: any word, a relation (after
// FROM, JOIN, UPDATE, INTO, TABLE or "schema."), or the columns of a table
// bound in the statement by name or alias. Strings and comments are masked
// first, so nothing inside them is read as a clause.
import { statementAt, walkSql } from './statements';

export interface Binding {
  alias: string;
  schema: string | null;
  table: string;
}

export type CompletionContext =
  | { kind: 'general'; bindings: Binding[] }
  | { kind: 'relations'; schemaFilter?: string; bindings: Binding[] }
  | { kind: 'columns'; schema: string | null; aliasOrTable: string; bindings: Binding[] };

/** Single-quoted strings and comments become spaces of the same length (newlines of block comments kept). */
export function maskSql(text: string): string {
  const out = text.split('');
  walkSql(text, (i, length, region) => {
    if (region !== 'single' && region !== 'escape' && region !== 'line' && region !== 'block') return;
    for (let k = i; k < i + length && k < out.length; k++) if (out[k] !== '\n') out[k] = ' ';
  });
  return out.join('');
}

const IDENT = String.raw`(?:"(?:[^"]|"")*"|[A-Za-z_][A-Za-z0-9_$]*)`;
const NOT_ALIAS = new Set(
  'as on using where group order having limit offset union intersect except join inner outer left right full cross natural lateral set returning for window fetch into'.split(
    ' ',
  ),
);

/** A name as written, without its quotes (doubled quotes become one). */
export function unquoteIdent(word: string): string {
  return word.startsWith('"') && word.endsWith('"') && word.length >= 2 ? word.slice(1, -1).replace(/""/g, '"') : word;
}

/** The tables a statement names after FROM, JOIN, UPDATE or INTO, with their aliases. */
export function statementBindings(masked: string): Binding[] {
  const re = new RegExp(String.raw`\b(?:FROM|JOIN|UPDATE|INTO)\s+(${IDENT})(?:\.(${IDENT}))?(?:\s+(?:AS\s+(${IDENT})|(${IDENT})))?`, 'gi');
  const out: Binding[] = [];
  for (const m of masked.matchAll(re)) {
    const [, first, second, afterAs, third] = m;
    const schema = second ? unquoteIdent(first) : null;
    const table = unquoteIdent(second ?? first);
    let alias: string | null = afterAs ? unquoteIdent(afterAs) : null;
    if (!alias && third && (third.startsWith('"') || !NOT_ALIAS.has(third.toLowerCase()))) alias = unquoteIdent(third);
    out.push({ alias: (alias ?? table).toLowerCase(), schema, table });
  }
  return out;
}

/** The completion context at a cursor offset of the whole text. */
export function completionContext(text: string, offset: number): CompletionContext {
  const st = statementAt(text, offset);
  if (!st) return { kind: 'general', bindings: [] };
  const masked = maskSql(text);
  const bindings = statementBindings(masked.slice(st.start, Math.max(st.end, offset)));
  const before = masked.slice(st.start, offset);
  const rel = new RegExp(String.raw`\b(?:FROM|JOIN|UPDATE|INTO|TABLE)\s+(?:(${IDENT})\.)?(?:${IDENT}|"(?:[^"]|"")*)?$`, 'i').exec(before);
  if (rel) return rel[1] ? { kind: 'relations', schemaFilter: unquoteIdent(rel[1]), bindings } : { kind: 'relations', bindings };
  const dotted = new RegExp(String.raw`(?:^|[\s,(])(${IDENT})\.(?:${IDENT}|"(?:[^"]|"")*)?$`).exec(before);
  if (dotted) {
    const name = unquoteIdent(dotted[1]);
    const bound = bindings.find((b) => b.alias === name.toLowerCase());
    if (bound) return { kind: 'columns', schema: bound.schema, aliasOrTable: bound.table, bindings };
    return { kind: 'relations', schemaFilter: name, bindings };
  }
  return { kind: 'general', bindings };
}
