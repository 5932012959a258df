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

  idOf(text: string): string | undefined {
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
    // A list, not a Set: a Set hashes its texts, which reads a text read in pieces
    // (readTextInSteps) whole; the list compares the same text object at once.
    const named = refs.map((r) => this.kept.find((k) => k.id === r.id)?.text);
    const body = JSON.stringify(args, (_k, v: unknown) => (typeof v === 'string' && v.length >= BLOB_MIN_CHARS && named.includes(v) ? '' : v));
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

/** Gives the page's other work a turn; a message, unlike a timer, is not slowed in a hidden tab. */
function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Reads a response's text a piece at a time, letting the page draw between
 * pieces: `Response.text()` decodes a long body in a few long tasks of the
 * page's thread. Decoded as `text()` does (UTF-8, a leading BOM dropped,
 * malformed bytes replaced).
 */
const DECODE_PART = 256 * 1024;

export async function readTextInSteps(res: Response, sliceMs = 8): Promise<string> {
  if (!res.body) return res.text();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  // Pieces joined with + stay pieces until the text's content is needed: one
  // text of tens of megabytes made at once (join) would stop the page for as
  // long as its memory takes to come, and most large bodies are only handed
  // on (to the body view's worker, to the history by name).
  let text = '';
  let since = performance.now();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    // A piece of a few megabytes is decoded in parts, with turns between them.
    for (let at = 0; at < value.length; at += DECODE_PART) {
      text += decoder.decode(value.subarray(at, at + DECODE_PART), { stream: true });
      if (performance.now() - since > sliceMs) {
        await yieldToPage();
        since = performance.now();
      }
    }
  }
  return text + decoder.decode();
}
