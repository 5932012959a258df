import { create } from 'zustand';

// The environments of the active workspace and the active one. Variables are
// keyed by name in insertion order. The environments feature fills the store,
// saves every change and remembers the active environment per workspace; the
// shell reads it here.

export interface UiEnvironmentVariable {
  key: string;
  value: string;
  secret?: boolean;
  enabled?: boolean;
}

export interface Environment {
  id: string;
  name: string;
  workspaceId?: string;
  isGlobal?: boolean;
  variables?: Record<string, UiEnvironmentVariable>;
}

interface EnvironmentStore {
  environments: Environment[];
  activeEnvironmentId: string | null;
  setEnvironments(environments: Environment[]): void;
  /** Sets the active environment; the environments feature remembers it for the workspace. */
  setActiveEnvironment(id: string | null): void;
  getActiveVariables(): Record<string, string>;
}

type Listener = (id: string | null) => void;
const activeListeners = new Set<Listener>();
/** Called after every choice of the active environment (the feature writes the setting). */
export const onActiveEnvironmentChosen = (fn: Listener) => {
  activeListeners.add(fn);
  return () => activeListeners.delete(fn);
};

export const useEnvironmentStore = create<EnvironmentStore>()((set, get) => ({
  environments: [],
  activeEnvironmentId: null,
  setEnvironments: (environments) => set({ environments }),
  setActiveEnvironment: (activeEnvironmentId) => {
    set({ activeEnvironmentId });
    for (const fn of activeListeners) fn(activeEnvironmentId);
  },
  getActiveVariables: () => {
    const s = get();
    const env = s.environments.find((e) => e.id === s.activeEnvironmentId);
    const out: Record<string, string> = {};
    if (!env) return out;
    for (const [name, v] of Object.entries(env.variables ?? {})) if (v.enabled !== false) out[name] = v.value ?? '';
    return out;
  },
}));
