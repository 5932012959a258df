import { bytesToBase64 } from './grpcWeb';

// Files a form part takes from the browser itself (the browser shell, where
// the program cannot see the user's computer): the page holds the chosen file
// for as long as it is open and builds the multipart body with its bytes. A
// part names such a file by a marker in place of a path.

const PREFIX = 'page-file:';
const held = new Map<string, File>();

/** Keeps a file the user chose in the browser; answers the marker a part stores as its path. */
export function holdPageFile(file: File): string {
  const marker = `${PREFIX}${crypto.randomUUID()}/${file.name}`;
  held.set(marker, file);
  return marker;
}

export const isPageFile = (path: string | undefined | null): path is string => !!path && path.startsWith(PREFIX);

/** The file behind a marker, or null when the page no longer holds it (it was reloaded). */
export const pageFile = (marker: string): File | null => held.get(marker) ?? null;

export interface MultipartPart {
  key: string;
  type: string;
  value?: string | null;
  filePath?: string | null;
}

const quoted = (s: string) => s.replace(/[\r\n"]/g, (c) => (c === '"' ? '%22' : ' '));

/**
 * The multipart/form-data body of the parts, files read from the page. A
 * part naming a file the page no longer holds is refused with a message that
 * says what to do.
 */
export async function pageMultipart(parts: MultipartPart[]): Promise<{ contentType: string; bodyBase64: string }> {
  const boundary = `----BrevaneFormBoundary${crypto.randomUUID().replace(/-/g, '')}`;
  const enc = new TextEncoder();
  const chunks: Uint8Array[] = [];
  for (const p of parts) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(p.key)}"`;
    if (p.type === 'file') {
      const file = p.filePath && isPageFile(p.filePath) ? pageFile(p.filePath) : null;
      if (!file) throw new Error(`The file of the form field "${p.key}" is no longer held by this page (it was reloaded): choose it again.`);
      head += `; filename="${quoted(file.name)}"\r\nContent-Type: ${file.type || 'application/octet-stream'}\r\n\r\n`;
      chunks.push(enc.encode(head), new Uint8Array(await file.arrayBuffer()), enc.encode('\r\n'));
    } else {
      chunks.push(enc.encode(`${head}\r\n\r\n${p.value ?? ''}\r\n`));
    }
  }
  chunks.push(enc.encode(`--${boundary}--\r\n`));
  const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return { contentType: `multipart/form-data; boundary=${boundary}`, bodyBase64: bytesToBase64(all) };
}
