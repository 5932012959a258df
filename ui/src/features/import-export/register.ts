import { Upload } from 'lucide-react';
import { registerPaletteCommand } from '@/stores/workbench/palette';
import { registerToolbarButton } from '@/stores/workbench/toolbar';
import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { lazyView } from '@/components/lazyView';
import { installImportExport } from './install';
import { useImportExportStore } from './useImportExportStore';

const ImportExportDialogs = lazyView(() => import('./components/ImportExportDialogs'), 'ImportExportDialogs');
const UnfinishedImportNotice = lazyView(() => import('./components/UnfinishedImportNotice'), 'UnfinishedImportNotice');

/** The toolbar's "Import", its palette entry, the import and export dialogs, and the area's hooks. */
export function register(): void {
  installImportExport();
  const openImport = () => useImportExportStore.getState().openImport();
  registerToolbarButton({ id: 'import', label: 'Import', Icon: Upload, order: 10, run: openImport });
  registerPaletteCommand({ id: 'import', label: 'Import…', Icon: Upload, order: 125, run: openImport });
  registerWorkbenchOverlay({ id: 'import-export-dialogs', Component: ImportExportDialogs });
  registerWorkbenchOverlay({ id: 'unfinished-import-notice', Component: UnfinishedImportNotice });
}
