import { create } from 'zustand';
import type { CrashDraft, CrashReportPayload } from './model/payload';

// The crash report dialog's state; one per page, never persisted.

export type CrashSendStatus = 'idle' | 'sending' | 'sent' | 'error';

export interface CrashReportState {
  dialogOpen: boolean;
  draft: CrashDraft | null;
  payload: CrashReportPayload | null;
  comment: string;
  autoSend: boolean;
  status: CrashSendStatus;
  error: string | null;
  duplicateCount: number;
  canSend: boolean;
  setAutoSend(flag: boolean): void;
  setComment(text: string): void;
  openWithPayload(payload: CrashReportPayload, draft: CrashDraft): void;
  bumpDuplicateCount(): void;
  setStatus(status: CrashSendStatus, error?: string | null): void;
  setCanSend(flag: boolean): void;
  close(): void;
}

export const initialCrashReportState = {
  dialogOpen: false,
  draft: null,
  payload: null,
  comment: '',
  autoSend: false,
  status: 'idle' as CrashSendStatus,
  error: null,
  duplicateCount: 0,
  canSend: false,
};

export const useCrashReportStore = create<CrashReportState>()((set) => ({
  ...initialCrashReportState,
  setAutoSend: (autoSend) => set({ autoSend }),
  setComment: (comment) => set({ comment }),
  openWithPayload: (payload, draft) =>
    set({ dialogOpen: true, payload, draft, comment: '', status: 'idle', error: null, duplicateCount: 0 }),
  bumpDuplicateCount: () => set((s) => ({ duplicateCount: s.duplicateCount + 1 })),
  setStatus: (status, error = null) => set({ status, error }),
  setCanSend: (canSend) => set({ canSend }),
  close: () => set({ dialogOpen: false, draft: null, payload: null }),
}));
