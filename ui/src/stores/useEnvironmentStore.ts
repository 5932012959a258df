import { create } from 'zustand';

// The environments of the active workspace and the active one. The
// environment feature loads and edits them; the shell reads them here.

export interface Environment {
  id: string;
  name: string;
  workspaceId?: string;
}

interface EnvironmentStore {
  environments: Environment[];
  activeEnvironmentId: string | null;
  setEnvironments(environments: Environment[]): void;
  setActiveEnvironment(id: string | null): void;
}

export const useEnvironmentStore = create<EnvironmentStore>()((set) => ({
  environments: [],
  activeEnvironmentId: null,
  setEnvironments: (environments) => set({ environments }),
  setActiveEnvironment: (activeEnvironmentId) => set({ activeEnvironmentId }),
}));
