// PostgreSQL's own text form of an array ({a,"b c"}). Cells carry arrays as
// JSON arrays, and the grid shows and edits them as JSON (["a","b c"]), but
// the server casts text to an array only in its own form: SQL INSERT copies
// write it, and a text of an array column that reads as a JSON array is
// written in it before it is sent (any other text, the server's form typed by
// hand say, goes as it is).
import { isBinary, isCutText, isRaw, numberText } from './cellText';

/** One element of an array literal, or null when it has no faithful text. */
function arrayElement(v: unknown): string | null {
  if (v === null || v === undefined) return 'NULL';
  if (Array.isArray(v)) return arrayBody(v);
  let text: string;
  if (typeof v === 'number') text = numberText(v);
  else if (typeof v === 'boolean') text = v ? 't' : 'f';
  else if (typeof v === 'string') text = v;
  else if (isBinary(v)) text = `\\x${v.$b}`;
  else if (isCutText(v) || isRaw(v)) return null;
  else text = JSON.stringify(v);
  return `"${text.replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/** The array literal of a cell's array (nested arrays are further dimensions), or null when an element has no faithful text. */
export function arrayBody(items: readonly unknown[]): string | null {
  const parts = items.map(arrayElement);
  return parts.some((p) => p === null) ? null : `{${parts.join(',')}}`;
}

/** Whether a column's type name is an array type ("_int4", "_text", ...). */
export const isArrayType = (typeName: string) => typeName.length > 1 && typeName.startsWith('_');

/**
 * The server's form of a JSON array text for a column of the array type
 * `typeName`, read as the cells of such a column are written (the elements of
 * a json or jsonb array are their JSON texts); null when the text is no JSON
 * array or holds a value without a faithful text.
 */
export function pgArrayLiteral(typeName: string, text: string): string | null {
  if (!isArrayType(typeName) || !text.trimStart().startsWith('[')) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  return Array.isArray(parsed) ? arrayBody(parsed) : null;
}

/** The text to send for a value of a column of type `typeName`. */
export function columnValueText(typeName: string, text: string | null): string | null {
  if (text === null) return null;
  return pgArrayLiteral(typeName, text) ?? text;
}
