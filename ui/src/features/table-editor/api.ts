// What the table editor calls on the native side: the table commands of the
// database service, and the file write of its exports.
import { invoke } from '@/platform/invoke';
import { dbService } from '@/features/database';

export const tableEditorApi = {
  tablePage: dbService.tablePage,
  tableCount: dbService.tableCount,
  previewChanges: dbService.previewChanges,
  applyChanges: dbService.applyChanges,
  fetchCell: dbService.fetchCell,
  listObjects: dbService.listObjects,
  writeTextFile: async (path: string, contents: string): Promise<void> => {
    await invoke('write_text_file', { path, contents });
  },
};
