// How a result cell becomes text: in the grid, in copies and exports, in
// editors and in the value viewer. Cells come as JSON values or as one of
// three tagged objects: binary {$b, len}, cut text {$t, len} and a value the
// native side did not convert {$raw, type, and len when it was cut}.

export interface BinaryCell {
  $b: string;
  len: number;
}
export interface CutTextCell {
  $t: string;
  len: number;
}
export interface RawCell {
  $raw: string;
  type: string;
  /** The value's whole length in bytes, when `$raw` holds only its leading part. */
  len?: number;
}
export type CellValue = null | undefined | boolean | number | string | unknown[] | BinaryCell | CutTextCell | RawCell | { [key: string]: unknown };

export interface ResultColumnInfo {
  name: string;
  typeName: string;
  tableOid?: number | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
export const isBinary = (v: unknown): v is BinaryCell => isObject(v) && '$b' in v;
export const isCutText = (v: unknown): v is CutTextCell => isObject(v) && !('$b' in v) && '$t' in v;
export const isRaw = (v: unknown): v is RawCell => isObject(v) && !('$b' in v) && !('$t' in v) && '$raw' in v;
/** A value the page carries shortened or coded instead of as its whole text. */
export const isCoded = (v: unknown): boolean => isBinary(v) || isCutText(v) || isRaw(v);

const TIMESTAMP_WITH_T = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}/;
const NUMERIC_TYPES = new Set(['int8', 'numeric', 'float4', 'float8', 'int2', 'int4', 'oid']);

export function numberText(n: number): string {
  if (Number.isNaN(n)) return 'NaN';
  if (n === Infinity) return 'Infinity';
  if (n === -Infinity) return '-Infinity';
  return String(n);
}

const byteWord = (len: number) => (len === 1 ? 'byte' : 'bytes');

function jsonOrPlain(v: unknown): string {
  try {
    const text = JSON.stringify(v);
    if (text !== undefined) return text;
  } catch {
    // A value JSON cannot write (a cycle) falls back to its plain form.
  }
  return String(v);
}

/** The display text of copies, exports and most views. */
export function cellText(v: CellValue): string {
  if (v === null || v === undefined) return 'NULL';
  if (typeof v === 'string') return TIMESTAMP_WITH_T.test(v) ? v.replace('T', ' ') : v;
  if (typeof v === 'number') return numberText(v);
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (isBinary(v)) {
    const shown = v.$b.slice(0, 32);
    const more = v.$b.length > 32 || v.$b.length / 2 < v.len;
    return `\\x${shown}${more ? '…' : ''} (${v.len} ${byteWord(v.len)})`;
  }
  if (isCutText(v)) return `${v.$t}…`;
  if (isRaw(v)) return `<${v.type}>`;
  return jsonOrPlain(v);
}

/** The text of a grid cell. */
export function gridCellText(v: CellValue): string {
  if (isBinary(v)) return `<binary ${v.len.toLocaleString()} ${byteWord(v.len)}>`;
  return cellText(v);
}

/** The text an editor starts from. */
export function editText(v: CellValue): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return jsonOrPlain(v);
}

function indentedJson(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

/** The text of the value viewer and the value panel. */
export function detailText(v: CellValue, typeName: string): string {
  const json = typeName === 'json' || typeName === 'jsonb';
  if (json || Array.isArray(v)) {
    if (typeof v === 'string') {
      const pretty = indentedJson(v);
      if (pretty !== null) return pretty;
    } else if (v !== null && v !== undefined && !isBinary(v) && !isCutText(v) && !isRaw(v)) {
      try {
        return JSON.stringify(v, null, 2);
      } catch {
        // Falls through to the plain form.
      }
    }
  }
  if (v === null || v === undefined) return 'NULL';
  if (typeof v === 'string') return v;
  if (isBinary(v)) return `\\x${v.$b}`;
  return cellText(v);
}

/** Right-aligned in the grid, unquoted in INSERT statements. */
export function isNumericCell(v: CellValue, typeName: string): boolean {
  if (typeof v === 'number') return true;
  return typeof v === 'string' && NUMERIC_TYPES.has(typeName);
}

const TYPE_NAMES: Record<string, string> = {
  int8: 'bigint',
  int4: 'integer',
  int2: 'smallint',
  float4: 'real',
  float8: 'double precision',
  bool: 'boolean',
  bpchar: 'char',
};

/** The type name headers and editors show ("_int4" is "integer[]"). */
export function displayTypeName(typeName: string): string {
  if (typeName.startsWith('_') && typeName.length > 1) return `${displayTypeName(typeName.slice(1))}[]`;
  return TYPE_NAMES[typeName] ?? typeName;
}

export { NUMERIC_TYPES };
