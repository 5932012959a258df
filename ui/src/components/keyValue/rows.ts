// One row of every list of named values (parameters, headers, form bodies,
// variables). The id only tells rows apart inside an editor.

export interface KeyValueRow {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
  description?: string;
  type?: 'text' | 'file';
  filePath?: string;
  isDefault?: boolean;
}

export function newId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `id_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
  }
}

export function newKeyValueRow(fields: Partial<KeyValueRow> = {}): KeyValueRow {
  return { id: newId(), key: '', value: '', enabled: true, ...fields };
}

const filled = (r: KeyValueRow) => r.key.trim() !== '' || r.value.trim() !== '' || (r.type === 'file' && !!r.filePath);

/** Keeps exactly one empty row at the end to type into. */
export function withTrailingEmptyRow(rows: KeyValueRow[]): KeyValueRow[] {
  if (rows.length === 0) return [newKeyValueRow()];
  return filled(rows[rows.length - 1]) ? [...rows, newKeyValueRow()] : rows;
}

export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(i + 1);
}
