import { create } from 'zustand';

// Questions a tool puts to the user before it does something only the user
// may allow (publishing a local service on the internet). The dialog shows
// the oldest open question; a question nobody answers in time counts as no.

export interface ConsentQuestion {
  id: string;
  title: string;
  message: string;
  /** Label → value rows shown under the message. */
  details: [string, string][];
  confirmLabel: string;
  declineLabel: string;
  /** When the asking tool stops waiting, in milliseconds since the epoch. */
  until: number;
}

export type ConsentAnswer = 'yes' | 'no' | 'unanswered';

interface ConsentState {
  questions: ConsentQuestion[];
  answer(id: string, yes: boolean): void;
}

const waiting = new Map<string, (answer: ConsentAnswer) => void>();

function settle(id: string, answer: ConsentAnswer): void {
  const done = waiting.get(id);
  waiting.delete(id);
  useToolConsentStore.setState((s) => ({ questions: s.questions.filter((q) => q.id !== id) }));
  done?.(answer);
}

export const useToolConsentStore = create<ConsentState>()(() => ({
  questions: [],
  answer: (id, yes) => settle(id, yes ? 'yes' : 'no'),
}));

/** Asks the user and waits up to `waitMs` for the answer. */
export function askUser(question: Omit<ConsentQuestion, 'id' | 'until'>, waitMs: number): Promise<ConsentAnswer> {
  const id = crypto.randomUUID();
  return new Promise((resolve) => {
    const timer = setTimeout(() => settle(id, 'unanswered'), waitMs);
    waiting.set(id, (answer) => {
      clearTimeout(timer);
      resolve(answer);
    });
    useToolConsentStore.setState((s) => ({ questions: [...s.questions, { ...question, id, until: Date.now() + waitMs }] }));
  });
}
