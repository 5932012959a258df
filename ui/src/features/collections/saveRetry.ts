import { create } from 'zustand';

// What the two autosaves (tree nodes and editor tabs) keep about saves that
// failed: the error text of each, shown as "Not saved", and how many times in
// a row it failed, which makes the pause before the next try grow (1 s, 2 s,
// 4 s, ... at most 30 s). A disk that stays full is then asked twice a minute,
// not every second; a new change starts the pauses over.

export const RETRY_BASE_MS = 1000;
export const RETRY_MAX_MS = 30_000;

export interface SaveFailures {
  /** id → the error text of its last failed save */
  failed: Record<string, string>;
}

export function saveRetries() {
  const useStatus = create<SaveFailures>()(() => ({ failed: {} }));
  const attempts = new Map<string, number>();

  const clear = (id: string) =>
    useStatus.setState((s) => {
      if (!(id in s.failed)) return s;
      const failed = { ...s.failed };
      delete failed[id];
      return { failed };
    });

  return {
    useStatus,
    /** Records a failed save; answers the pause before the next try. */
    failed(id: string, err: unknown): number {
      const n = (attempts.get(id) ?? 0) + 1;
      attempts.set(id, n);
      const message = err instanceof Error ? err.message : String(err);
      useStatus.setState((s) => ({ failed: { ...s.failed, [id]: message } }));
      return Math.min(RETRY_BASE_MS * 2 ** (n - 1), RETRY_MAX_MS);
    },
    /** The save went through, or there is nothing left to save. */
    succeeded(id: string): void {
      attempts.delete(id);
      clear(id);
    },
    /** A new change: the next failure pauses as briefly as the first. The mark stays until a save goes through. */
    changed(id: string): void {
      attempts.delete(id);
    },
    reset(): void {
      attempts.clear();
      useStatus.setState({ failed: {} });
    },
  };
}
