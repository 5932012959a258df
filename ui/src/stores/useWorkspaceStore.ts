import { create } from 'zustand';

// The workspaces of the signed-in account (or of the signed-out state) and
// which one is active. The collections feature loads them and writes changes
// back through its workspace service; the shell reads them here.

export interface Workspace {
  id: string;
  name: string;
  description?: string | null;
  createdAt?: number;
  visibility?: 'personal' | 'team' | 'public';
  teamId?: string | null;
  accountId?: string | null;
  settings?: Record<string, Record<string, unknown>>;
}

interface WorkspaceStore {
  workspaces: Workspace[];
  activeWorkspaceId: string | null;
  /** Replaces the list; `active` given (null included) wins, else the current one when still listed, else the first. */
  loadWorkspaces(workspaces: Workspace[], active?: string | null): void;
  setActiveWorkspace(id: string | null): void;
  setWorkspaces(workspaces: Workspace[]): void;
  setActiveWorkspaceId(id: string | null): void;
}

export const useWorkspaceStore = create<WorkspaceStore>()((set, get) => ({
  workspaces: [],
  activeWorkspaceId: null,
  loadWorkspaces: (workspaces, active) => {
    let id: string | null;
    if (active !== undefined) id = active;
    else {
      const current = get().activeWorkspaceId;
      id = current && workspaces.some((w) => w.id === current) ? current : (workspaces[0]?.id ?? null);
    }
    set({ workspaces, activeWorkspaceId: id });
  },
  setActiveWorkspace: (activeWorkspaceId) => set({ activeWorkspaceId }),
  setWorkspaces: (workspaces) => get().loadWorkspaces(workspaces),
  setActiveWorkspaceId: (activeWorkspaceId) => set({ activeWorkspaceId }),
}));
