import { ExportDialog } from './ExportDialog';
import { FileReadDialog } from './FileReadDialog';
import { ImportDialog } from './ImportDialog';

/** The area's dialogs, drawn once by the workbench. */
export function ImportExportDialogs() {
  return (
    <>
      <ImportDialog />
      <ExportDialog />
      <FileReadDialog />
    </>
  );
}
