import { registerTreeMenuEntry } from '@/features/collections';
import { configureSendSteps } from '@/services/send';
import { showNotification } from '@/stores/useNotificationStore';
import { allowImportedFiles, importedPathsAmong } from './importedFiles';
import { useImportExportStore } from './useImportExportStore';

// Hooks the area into the program: the tree's export entries and the question
// before a send reads a file that an import named.

/** Asks the user; a send waiting on an earlier question is refused rather than queued. */
export function confirmImportedFileReads(tab: { collectionId?: string; name: string }, paths: string[]): Promise<boolean> {
  const named = importedPathsAmong(tab.collectionId, paths);
  if (named.length === 0) return Promise.resolve(true);
  const store = useImportExportStore.getState();
  if (store.fileQuestion) return Promise.resolve(false);
  return new Promise((resolve) => {
    store.askFileRead({
      requestName: tab.name,
      paths: named,
      answer: (allowed) => {
        useImportExportStore.getState().clearFileQuestion();
        if (allowed && tab.collectionId) allowImportedFiles(tab.collectionId, named);
        resolve(allowed);
      },
    });
  });
}

let installed = false;
export function installImportExport(): void {
  if (installed) return;
  installed = true;
  configureSendSteps({ confirmFileReads: confirmImportedFileReads });
  registerTreeMenuEntry({
    id: 'export',
    label: 'Export',
    shows: (node) => node.type === 'folder',
    run: (node) => useImportExportStore.getState().openExport({ nodeId: node.id, name: node.name }),
  });
  registerTreeMenuEntry({
    id: 'export-markdown',
    label: 'Export as .md',
    shows: (node) => node.type === 'request' && node.tabKind === 'markdown',
    run: (node) =>
      // The import and export code loads when it is first used.
      void import('./importService').then((m) => m.exportMarkdownNote(node.id, node.name)).catch((err) =>
        showNotification(`Export failed: ${err instanceof Error ? err.message : String(err)}`, 'error'),
      ),
  });
}
