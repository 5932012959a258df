import { create } from 'zustand';

// Which import or export dialog is open, and a send waiting for the user to
// allow reading files that an import named.

export interface ExportTarget {
  nodeId: string;
  name: string;
}

export interface FileReadQuestion {
  requestName: string;
  paths: string[];
  answer(allowed: boolean): void;
}

interface ImportExportStore {
  importOpen: boolean;
  exportTarget: ExportTarget | null;
  fileQuestion: FileReadQuestion | null;
  openImport(): void;
  closeImport(): void;
  openExport(target: ExportTarget): void;
  closeExport(): void;
  askFileRead(q: FileReadQuestion): void;
  clearFileQuestion(): void;
}

export const useImportExportStore = create<ImportExportStore>()((set) => ({
  importOpen: false,
  exportTarget: null,
  fileQuestion: null,
  openImport: () => set({ importOpen: true }),
  closeImport: () => set({ importOpen: false }),
  openExport: (exportTarget) => set({ exportTarget }),
  closeExport: () => set({ exportTarget: null }),
  askFileRead: (fileQuestion) => set({ fileQuestion }),
  clearFileQuestion: () => set({ fileQuestion: null }),
}));
