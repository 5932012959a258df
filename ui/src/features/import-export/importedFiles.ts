import { readStored, writeStored, isPlainObject } from '@/stores/persisted';

// The local file paths that an import put into requests (form-data file
// fields, binary bodies). A send that would read one of them asks first:
// a shared collection must not be able to upload, say, a private key file
// on the next click. Once the user allows a path for a request, it is no
// longer asked about.

export const IMPORTED_FILES_KEY = 'brevane-imported-file-paths';
const VERSION = 1;

type Marks = Record<string, string[]>;

function read(): Marks {
  try {
    const stored = readStored(IMPORTED_FILES_KEY);
    if (!stored || !isPlainObject(stored.state)) return {};
    const out: Marks = {};
    for (const [id, paths] of Object.entries(stored.state))
      if (Array.isArray(paths)) out[id] = paths.filter((p): p is string => typeof p === 'string');
    return out;
  } catch {
    return {};
  }
}

const write = (marks: Marks) => writeStored(IMPORTED_FILES_KEY, marks, VERSION);

export function markImportedFiles(requestId: string, paths: string[]): void {
  if (paths.length === 0) return;
  const marks = read();
  marks[requestId] = [...new Set([...(marks[requestId] ?? []), ...paths])];
  write(marks);
}

/** The paths of a send that an import named for this request and that the user has not allowed yet. */
export function importedPathsAmong(requestId: string | undefined, paths: string[]): string[] {
  if (!requestId) return [];
  const marked = read()[requestId] ?? [];
  return paths.filter((p) => marked.includes(p));
}

export function allowImportedFiles(requestId: string, paths: string[]): void {
  const marks = read();
  const left = (marks[requestId] ?? []).filter((p) => !paths.includes(p));
  if (left.length) marks[requestId] = left;
  else delete marks[requestId];
  write(marks);
}
