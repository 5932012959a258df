import { create } from 'zustand';
import type { McpStatus } from '@/platform/commands.gen';

// What the "AI access (MCP)" dialog shows; in memory only.

export interface McpSettingsState {
  dialogOpen: boolean;
  status: McpStatus | null;
  token: string;
  tokenRevealed: boolean;
  portDraft: string;
  busy: boolean;
  error: string | null;
  setStatus(status: McpStatus | null): void;
  setToken(token: string): void;
  setTokenRevealed(revealed: boolean): void;
  setPortDraft(text: string): void;
  setBusy(busy: boolean): void;
  setError(error: string | null): void;
  openDialog(): void;
  closeDialog(): void;
}

export const initialMcpSettings = {
  dialogOpen: false,
  status: null,
  token: '',
  tokenRevealed: false,
  portDraft: '',
  busy: false,
  error: null,
};

export const useMcpSettingsStore = create<McpSettingsState>((set) => ({
  ...initialMcpSettings,
  setStatus: (status) => set({ status }),
  setToken: (token) => set({ token }),
  setTokenRevealed: (tokenRevealed) => set({ tokenRevealed }),
  setPortDraft: (portDraft) => set({ portDraft }),
  setBusy: (busy) => set({ busy }),
  setError: (error) => set({ error }),
  openDialog: () => set({ dialogOpen: true }),
  closeDialog: () => set({ dialogOpen: false, tokenRevealed: false, error: null }),
}));
