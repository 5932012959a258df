// The five clipboard forms of a result (TSV, CSV, JSON, Markdown table, SQL
// INSERT) and the shared table of a result's columns.
import { quoteIdentIfNeeded, quoteQualifiedName } from '../sqlText/statements';
import { arrayBody } from './arrayLiteral';
import { cellText, isBinary, isCutText, isRaw, NUMERIC_TYPES, numberText, type CellValue, type ResultColumnInfo } from './cellText';

export type ResultRow = readonly CellValue[];

export function toTsv(rows: readonly ResultRow[]): string {
  return rows.map((r) => r.map(cellText).join('\t')).join('\n');
}

/**
 * A NULL is written as the bare word NULL; a value whose text is that word is
 * quoted, so the two read apart (as the server's own CSV does with NULL 'NULL').
 */
function csvField(text: string, isNull = false): string {
  return /[",\r\n]/.test(text) || (!isNull && text === 'NULL') ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * A CSV field's text: a value of an array column as the server's own array
 * literal, so the file reads back with COPY (a JSON list it refuses). A JSON
 * column's list stays JSON.
 */
function csvText(v: CellValue, typeName: string): string {
  if (Array.isArray(v) && typeName.startsWith('_')) return arrayBody(v) ?? cellText(v);
  return cellText(v);
}

export function toCsv(columns: readonly ResultColumnInfo[], rows: readonly ResultRow[]): string {
  const lines = [columns.map((c) => csvField(c.name, true)).join(',')];
  for (const r of rows) lines.push(columns.map((c, i) => csvField(csvText(r[i], c.typeName), r[i] == null)).join(','));
  return lines.join('\r\n');
}

function jsonValue(v: CellValue): unknown {
  if (v === null || v === undefined) return null;
  if (isBinary(v)) return `\\x${v.$b}`;
  if (isCutText(v)) return `${v.$t}…`;
  if (isRaw(v)) return `<${v.type}>`;
  return v;
}

export function toJson(columns: readonly ResultColumnInfo[], rows: readonly ResultRow[]): string {
  const out = rows.map((r) => {
    const obj: Record<string, unknown> = {};
    columns.forEach((c, i) => {
      obj[c.name] = jsonValue(r[i]);
    });
    return obj;
  });
  return JSON.stringify(out, null, 2);
}

const markdownCell = (text: string) => text.replace(/\|/g, '\\|').replace(/\r?\n/g, '<br>');

export function toMarkdown(columns: readonly ResultColumnInfo[], rows: readonly ResultRow[]): string {
  const line = (cells: string[]) => `| ${cells.join(' | ')} |`;
  return [
    line(columns.map((c) => markdownCell(c.name))),
    line(columns.map(() => '---')),
    ...rows.map((r) => line(columns.map((_, i) => markdownCell(cellText(r[i]))))),
  ].join('\n');
}

/**
 * A SQL string literal the server reads the same whatever its
 * standard_conforming_strings: a text with a backslash is written in the
 * escape form (E'...', backslashes doubled), any other in plain quotes.
 */
export function quoteLiteral(s: string): string {
  const body = s.replace(/'/g, "''");
  return s.includes('\\') ? `E'${body.replace(/\\/g, '\\\\')}'` : `'${body}'`;
}

const isJsonType = (typeName: string) => typeName === 'json' || typeName === 'jsonb';

/** The SQL literal of one cell; what has no faithful literal becomes NULL. */
export function sqlLiteral(v: CellValue, typeName: string): string {
  if (v === null || v === undefined) return 'NULL';
  if (isJsonType(typeName) && typeof v !== 'string' && !isCutText(v) && !isRaw(v) && !isBinary(v)) return quoteLiteral(JSON.stringify(v));
  if (typeof v === 'number') return Number.isFinite(v) ? numberText(v) : quoteLiteral(numberText(v));
  if (typeof v === 'boolean') return v ? 'TRUE' : 'FALSE';
  if (typeof v === 'string') return NUMERIC_TYPES.has(typeName) ? v : quoteLiteral(v);
  if (isBinary(v)) return quoteLiteral(`\\x${v.$b}`);
  if (isCutText(v)) return quoteLiteral(v.$t);
  if (isRaw(v)) return 'NULL';
  if (Array.isArray(v)) {
    const body = arrayBody(v);
    return body === null ? 'NULL' : quoteLiteral(body);
  }
  return quoteLiteral(JSON.stringify(v));
}

export function toInsertSql(columns: readonly ResultColumnInfo[], rows: readonly ResultRow[], table: string): string {
  const head = `INSERT INTO ${quoteQualifiedName(table)} (${columns.map((c) => quoteIdentIfNeeded(c.name)).join(', ')}) VALUES (`;
  return rows.map((r) => head + columns.map((c, i) => sqlLiteral(r[i], c.typeName)).join(', ') + ');').join('\n');
}

/** The table every column comes from, or null when they come from several or none. */
export function sharedTableOid(columns: readonly ResultColumnInfo[]): number | null {
  if (columns.length === 0) return null;
  const first = columns[0].tableOid;
  if (first === null || first === undefined) return null;
  return columns.every((c) => c.tableOid === first) ? first : null;
}

export const INSERT_TABLE_PROMPT = 'Table name for the INSERT statements:';
/**
 * The name written when the columns come from several tables or none (a
 * join, an expression): plainly a stand-in to be replaced, and quoted, so the
 * statement reads as SQL and can never insert into a real table by chance.
 */
export const INSERT_TABLE_PLACEHOLDER = '<table>';

/** The table name for "Copy as SQL INSERT": asked only when the columns share one table; null when cancelled. */
export async function insertTableName(columns: readonly ResultColumnInfo[], ask: (prompt: string, initial: string) => Promise<string | null>): Promise<string | null> {
  if (sharedTableOid(columns) === null) return INSERT_TABLE_PLACEHOLDER;
  const answer = await ask(INSERT_TABLE_PROMPT, 'table');
  if (answer === null) return null;
  return answer.trim() === '' ? 'table' : answer;
}

export type ExportKind = 'csv' | 'json';

export interface ExportDeps {
  save(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
  notify(kind: 'success' | 'error', message: string): void;
}

/** "Export result as CSV/JSON… (loaded rows only)": the save dialog, the file, and what the user is told. */
export async function exportResult(kind: ExportKind, columns: readonly ResultColumnInfo[], rows: readonly ResultRow[], deps: ExportDeps): Promise<void> {
  const path = await deps.save({ defaultPath: `result.${kind}`, filters: [{ name: kind.toUpperCase(), extensions: [kind] }] });
  if (!path) return;
  try {
    await deps.writeTextFile(path, kind === 'csv' ? toCsv(columns, rows) : toJson(columns, rows));
    const n = rows.length;
    deps.notify('success', `Exported ${n} row${n === 1 ? '' : 's'} (already-loaded rows only) to ${path}`);
  } catch (err) {
    deps.notify('error', `Failed to export: ${err instanceof Error ? err.message : String(err)}`);
  }
}

export type CopyWhat = 'TSV' | 'CSV' | 'JSON' | 'Markdown table' | 'SQL INSERT statements' | 'column name';

/** A clipboard copy with its notice. */
export async function copyWithNotice(what: CopyWhat, text: string, deps: { writeText(text: string): Promise<void>; notify: ExportDeps['notify'] }): Promise<void> {
  try {
    await deps.writeText(text);
    deps.notify('success', `Copied ${what} to clipboard`);
  } catch {
    deps.notify('error', `Failed to copy ${what}`);
  }
}
