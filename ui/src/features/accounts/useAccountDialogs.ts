import { create } from 'zustand';

/** The company sign-in dialog: open, and the server address it starts with. */
export interface CompanySsoDialogStore {
  open: boolean;
  prefillServer?: string;
  /** Changes on every opening, so a second prefill of the same address starts again. */
  openCount: number;
  openDialog(prefillServer?: string): void;
  closeDialog(): void;
}

export const useCompanySsoDialogStore = create<CompanySsoDialogStore>((set, get) => ({
  open: false,
  prefillServer: undefined,
  openCount: 0,
  openDialog: (prefillServer) => set({ open: true, prefillServer, openCount: get().openCount + 1 }),
  closeDialog: () => set({ open: false, prefillServer: undefined }),
}));

export interface SignOutDialogStore {
  accountId: string | null;
  open(accountId: string): void;
  close(): void;
}

export const useSignOutDialogStore = create<SignOutDialogStore>((set) => ({
  accountId: null,
  open: (accountId) => set({ accountId }),
  close: () => set({ accountId: null }),
}));

export interface LocalDataClaimStore {
  open: boolean;
  show(): void;
  hide(): void;
}

export const useLocalDataClaimStore = create<LocalDataClaimStore>((set) => ({
  open: false,
  show: () => set({ open: true }),
  hide: () => set({ open: false }),
}));

/** An invitation waiting for the user's yes before it is accepted. */
export interface InviteConfirmation {
  serverBaseUrl: string;
  teamLabel: string;
  resolve(accepted: boolean): void;
}

export const useInviteConfirmStore = create<{ pending: InviteConfirmation | null; set(p: InviteConfirmation | null): void }>(
  (set) => ({ pending: null, set: (pending) => set({ pending }) }),
);
