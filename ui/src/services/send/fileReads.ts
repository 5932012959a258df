import { allowFileReads as allowNativeFileReads } from '@/platform/nativeHttp';

// Which local files a send may upload is decided by the native side: only
// files this user chose on this machine, picked in a form's file field or
// allowed when a send asked. A request from an import or from a team that
// names any other file is refused before anything is sent, with the paths in
// the refusal; the page then asks the user about them.

/** The start of `http_request`'s refusal; a JSON array of the paths follows. */
export const UNPICKED_FILES_ERROR = 'Not sent: this request reads local files that were not chosen on this machine: ';

/** The paths of a refused send, or null when the failure is another one. */
export function unpickedFilesOf(error: unknown): string[] | null {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : null;
  if (!text?.startsWith(UNPICKED_FILES_ERROR)) return null;
  try {
    const paths: unknown = JSON.parse(text.slice(UNPICKED_FILES_ERROR.length));
    return Array.isArray(paths) && paths.length > 0 && paths.every((p) => typeof p === 'string') ? paths : null;
  } catch {
    return null;
  }
}

/** Records natively that this user chose these files here; later sends read them without asking. */
export function allowFileReads(paths: string[]): Promise<void> {
  return allowNativeFileReads(paths);
}
