import { invoke } from '@/platform/invoke';
import { save, type DialogFilter } from '@/platform/dialog';

// The native side of import and export: the save dialog and writing the file.

export const fileApi = {
  chooseSavePath: (defaultPath: string, filters: DialogFilter[]) => save({ defaultPath, filters }),
  writeTextFile: (path: string, contents: string) => invoke<null>('write_text_file', { path, contents }),
};
