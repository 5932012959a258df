import { create } from 'zustand';

// What the update flow shows; starts afresh with every page load.

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'saving' | 'installing' | 'error';

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string | null;
  version: string | null;
  notes: string | null;
  publishedAt: string | null;
  progress: number | null;
  retry: { attempt: number; inMs: number } | null;
  error: string | null;
  checkError: string | null;
  dialogOpen: boolean;
  toastOpen: boolean;
  toastDismissedVersion: string | null;
  mandatory: boolean;
  setMandatory(mandatory: boolean): void;
  setStatus(status: UpdateStatus): void;
  openDialog(): void;
  closeDialog(): void;
  dismissToast(): void;
}

export const initialUpdateState = {
  status: 'idle' as UpdateStatus,
  currentVersion: null,
  version: null,
  notes: null,
  publishedAt: null,
  progress: null,
  retry: null,
  error: null,
  checkError: null,
  dialogOpen: false,
  toastOpen: false,
  toastDismissedVersion: null,
  mandatory: false,
};

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  ...initialUpdateState,
  setMandatory: (mandatory) => set({ mandatory }),
  setStatus: (status) => set({ status }),
  openDialog: () => set({ dialogOpen: true, toastOpen: false, toastDismissedVersion: get().version }),
  closeDialog: () => set({ dialogOpen: false }),
  dismissToast: () => set({ toastOpen: false, toastDismissedVersion: get().version }),
}));

/** The flow is busy with the package; checks wait and the notice shows progress. */
export const isUpdateBusy = (status: UpdateStatus) =>
  status === 'downloading' || status === 'saving' || status === 'installing';
