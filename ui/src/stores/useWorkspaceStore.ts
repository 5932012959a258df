import { create } from 'zustand';

// The workspaces of the active account and which one is active. The
// workspace feature loads them; the shell reads them here.

export interface Workspace {
  id: string;
  name: string;
}

interface WorkspaceStore {
  workspaces: Workspace[];
  activeWorkspaceId: string | null;
  setWorkspaces(workspaces: Workspace[]): void;
  setActiveWorkspaceId(id: string | null): void;
}

export const useWorkspaceStore = create<WorkspaceStore>()((set) => ({
  workspaces: [],
  activeWorkspaceId: null,
  setWorkspaces: (workspaces) => set({ workspaces }),
  setActiveWorkspaceId: (activeWorkspaceId) => set({ activeWorkspaceId }),
}));
