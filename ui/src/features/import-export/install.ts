import { registerTreeMenuEntry } from '@/features/collections';
import { configureSendSteps } from '@/services/send/steps';
import { showNotification } from '@/stores/useNotificationStore';
import { allowFileReads } from '@/services/send/fileReads';
import { useImportExportStore } from './useImportExportStore';

// Hooks the area into the program: the tree's export entries and the question
// when a send names local files that were not chosen on this machine.

/**
 * Asks the user about files the native side refused to read unasked; a yes is recorded natively,
 * so later sends read them without asking. A send waiting on an earlier question is refused
 * rather than queued.
 */
export function confirmImportedFileReads(tab: { collectionId?: string; name: string }, paths: string[]): Promise<boolean> {
  if (paths.length === 0) return Promise.resolve(true);
  const store = useImportExportStore.getState();
  if (store.fileQuestion) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    store.askFileRead({
      requestName: tab.name,
      paths,
      answer: (allowed) => {
        useImportExportStore.getState().clearFileQuestion();
        resolve(allowed);
      },
    });
  }).then(async (allowed) => {
    if (allowed) await allowFileReads(paths);
    return allowed;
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
