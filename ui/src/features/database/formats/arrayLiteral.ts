// The grid shows and edits a PostgreSQL array as JSON (["a","b c"]), but the
// server casts text to an array only in its own form ({a,"b c"}). A text of an
// array column that reads as a JSON array is written in that form before it is
// sent; any other text (the server's form typed by hand, say) goes as it is.

/** Whether a column's type name is an array type ("_int4", "_text", ...). */
export const isArrayType = (typeName: string) => typeName.length > 1 && typeName.startsWith('_');

const quoted = (text: string) => `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;

/** One element, or null when it has no text form here (a binary or shortened value). */
function element(v: unknown, jsonElements: boolean): string | null {
  if (v === null) return 'NULL';
  if (jsonElements) return quoted(JSON.stringify(v));
  if (Array.isArray(v)) return literal(v, false);
  if (typeof v === 'string') return quoted(v);
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return null;
}

function literal(values: readonly unknown[], jsonElements: boolean): string | null {
  const parts: string[] = [];
  for (const v of values) {
    const text = element(v, jsonElements);
    if (text === null) return null;
    parts.push(text);
  }
  return `{${parts.join(',')}}`;
}

/**
 * The server's array form of a JSON array text, for a column of the array
 * type `typeName`; null when the text is no JSON array or holds a value that
 * has no text form here. Elements of json and jsonb arrays are JSON texts;
 * nested arrays of other types are further dimensions.
 */
export function pgArrayLiteral(typeName: string, text: string): string | null {
  if (!isArrayType(typeName) || !text.trimStart().startsWith('[')) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  return literal(parsed, typeName === '_json' || typeName === '_jsonb');
}

/** The text to send for a value of a column of type `typeName`. */
export function columnValueText(typeName: string, text: string): string;
export function columnValueText(typeName: string, text: string | null): string | null;
export function columnValueText(typeName: string, text: string | null): string | null {
  if (text === null) return null;
  return pgArrayLiteral(typeName, text) ?? text;
}
