import { getBridge, type KeptTextSource } from './bridge';

/** Where a worker can read a long text of an earlier answer itself; null when no shell keeps it. */
export function keptTextSource(text: string): KeptTextSource | null {
  try {
    return getBridge()?.keptTextSource?.(text) ?? null;
  } catch {
    return null;
  }
}
