// Long strings of command answers travel apart from the answer's JSON in the
// browser shell: the answer names them under `blobs` by their place, the page
// reads each as text from /blob/<id>. The page remembers the last few such
// strings, so a later call that sends one of them back unchanged (a large
// response body going into the history) names it instead of sending it.

export interface BlobPlace {
  path: (string | number)[];
  id: string;
}

/** Strings at least this long are looked for among a call's arguments. */
export const BLOB_MIN_CHARS = 128 * 1024;
const KEEP = 8;
const MAX_DEPTH = 64;

export class KeptStrings {
  private kept: { text: string; id: string }[] = [];

  remember(text: string, id: string): void {
    this.kept = [...this.kept.filter((k) => k.id !== id), { text, id }].slice(-KEEP);
  }

  forget(): void {
    this.kept = [];
  }

  private idOf(text: string): string | undefined {
    // The same string object compares at once; another of the same length compares its text.
    for (let i = this.kept.length - 1; i >= 0; i--) if (this.kept[i].text === text) return this.kept[i].id;
    return undefined;
  }

  /** The places in `args` of strings the shell still keeps, and the arguments sent with "" there. */
  refsIn(args: unknown): { refs: BlobPlace[]; body: string } | null {
    if (this.kept.length === 0) return null;
    const refs: BlobPlace[] = [];
    const walk = (v: unknown, path: (string | number)[]) => {
      if (typeof v === 'string') {
        if (v.length >= BLOB_MIN_CHARS) {
          const id = this.idOf(v);
          if (id) refs.push({ path: [...path], id });
        }
        return;
      }
      if (path.length >= MAX_DEPTH || v === null || typeof v !== 'object') return;
      if (Array.isArray(v)) v.forEach((x, i) => walk(x, [...path, i]));
      else for (const [k, x] of Object.entries(v as Record<string, unknown>)) walk(x, [...path, k]);
    };
    walk(args, []);
    if (refs.length === 0) return null;
    const named = new Set(refs.map((r) => this.kept.find((k) => k.id === r.id)?.text));
    const body = JSON.stringify(args, (_k, v: unknown) => (typeof v === 'string' && v.length >= BLOB_MIN_CHARS && named.has(v) ? '' : v));
    return { refs, body };
  }
}

/** Puts a fetched text at its place in the answer; a place of [] is the whole value. */
export function putAt(root: { value?: unknown }, path: (string | number)[], text: string): void {
  if (path.length === 0) {
    root.value = text;
    return;
  }
  let at = root.value as Record<string | number, unknown> | undefined;
  for (let i = 0; i < path.length - 1; i++) {
    at = at?.[path[i]] as Record<string | number, unknown> | undefined;
  }
  if (at && typeof at === 'object') at[path[path.length - 1]] = text;
}
