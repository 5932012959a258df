import { getBridge } from './bridge';
import { invoke } from './invoke';
import { save, type SaveDialogOptions } from './dialog';
import { downloadBlob } from './download';

// Where the page saves text files: a path from the native save dialog that
// the program writes, or, where the program has no native save dialog (the
// browser shell), a download by the browser under the dialog's default name.

export interface TextFileTarget {
  /** The path chosen (in the browser shell the file name), or null when the user cancelled. */
  save(options: SaveDialogOptions): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
}

const TYPES: Record<string, string> = { json: 'application/json', csv: 'text/csv', svg: 'image/svg+xml', md: 'text/markdown' };

function download(fileName: string, contents: string) {
  const ext = /\.([a-z0-9]+)$/i.exec(fileName)?.[1]?.toLowerCase() ?? '';
  downloadBlob(new Blob([contents], { type: TYPES[ext] ?? 'text/plain' }), fileName);
}

const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

export function textFileTarget(): TextFileTarget {
  if (getBridge()?.shell === 'browser')
    return {
      save: async (o) => baseName(o.defaultPath ?? 'file.txt'),
      writeTextFile: async (path, contents) => download(path, contents),
    };
  return {
    save: (o) => save(o),
    writeTextFile: async (path, contents) => {
      await invoke('write_text_file', { path, contents });
    },
  };
}
