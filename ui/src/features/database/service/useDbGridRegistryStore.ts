import { create } from 'zustand';

// Object tabs that can hold unsubmitted row edits register here while they
// are shown, so closing them asks first.

export interface GridRegistration {
  hasPendingChanges: boolean;
  submit(): Promise<boolean>;
  discard(): void;
}

interface DbGridRegistryStore {
  registrations: Record<string, GridRegistration>;
  register(tabId: string, registration: GridRegistration): void;
  unregister(tabId: string): void;
}

export const useDbGridRegistryStore = create<DbGridRegistryStore>()((set, get) => ({
  registrations: {},
  register: (tabId, registration) => set({ registrations: { ...get().registrations, [tabId]: registration } }),
  unregister: (tabId) => {
    if (!(tabId in get().registrations)) return;
    const next = { ...get().registrations };
    delete next[tabId];
    set({ registrations: next });
  },
}));
