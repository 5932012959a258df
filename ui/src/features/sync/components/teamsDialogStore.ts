import { create } from 'zustand';

/** Which of the teams dialogs that the title bar's Teams menu opens is showing. */
export const useTeamsDialogStore = create<{ pendingOpen: boolean; joinOpen: boolean; setPending(o: boolean): void; setJoin(o: boolean): void }>()((set) => ({
  pendingOpen: false,
  joinOpen: false,
  setPending: (pendingOpen) => set({ pendingOpen }),
  setJoin: (joinOpen) => set({ joinOpen }),
}));
