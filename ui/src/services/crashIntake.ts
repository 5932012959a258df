// Takes over the errors that the page's early error script queued and
// receives every later one, so the crash report dialog can offer them.

export interface UiCrashEntry {
  source: string;
  message: string;
  at: number;
}

declare global {
  interface Window {
    __brevanePendingErrors?: UiCrashEntry[];
    __brevaneReportCrash?: (entry: UiCrashEntry) => void;
  }
}

const entries: UiCrashEntry[] = [];
const listeners = new Set<(all: readonly UiCrashEntry[]) => void>();

function receive(entry: UiCrashEntry): void {
  entries.push(entry);
  for (const fn of [...listeners]) fn(entries);
}

export function installCrashIntake(win: Window = window): void {
  win.__brevaneReportCrash = receive;
  const pending = win.__brevanePendingErrors;
  if (Array.isArray(pending)) {
    const taken = pending.splice(0, pending.length);
    for (const entry of taken) receive(entry);
  }
}

export function crashEntries(): readonly UiCrashEntry[] {
  return entries;
}

export function onCrashEntry(fn: (all: readonly UiCrashEntry[]) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
export const reportCrash = (entry: UiCrashEntry): void => receive(entry);
