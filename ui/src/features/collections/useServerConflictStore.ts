import { create } from 'zustand';
import type { ItemConflict } from './saveSync';

// The one server-conflict question that an explicit save may ask. Asking
// again while a question is open answers the open one with "cancel".

export type ConflictAnswer = 'cancel' | 'overwrite' | 'use-server' | 'save-as-new';

interface Question {
  conflict: ItemConflict;
  resolve: (answer: ConflictAnswer) => void;
}

interface ServerConflictStore {
  question: Question | null;
  ask(conflict: ItemConflict): Promise<ConflictAnswer>;
  answer(answer: ConflictAnswer): void;
}

export const useServerConflictStore = create<ServerConflictStore>()((set, get) => ({
  question: null,
  ask: (conflict) => {
    get().question?.resolve('cancel');
    return new Promise<ConflictAnswer>((resolve) => set({ question: { conflict, resolve } }));
  },
  answer: (answer) => {
    const q = get().question;
    if (!q) return;
    set({ question: null });
    q.resolve(answer);
  },
}));
