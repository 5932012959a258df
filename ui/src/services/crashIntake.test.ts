import { describe, expect, it } from 'vitest';
import { crashEntries, installCrashIntake, onCrashEntry } from './crashIntake';

describe('crash intake', () => {
  it('takes over the early queue, empties it and receives later errors through the hook', () => {
    window.__brevanePendingErrors = [{ source: 'error', message: 'early', at: 1 }];
    const seen: number[] = [];
    onCrashEntry((all) => seen.push(all.length));
    installCrashIntake();
    expect(window.__brevanePendingErrors).toEqual([]);
    window.__brevaneReportCrash!({ source: 'unhandledrejection', message: 'late', at: 2 });
    expect(crashEntries().map((e) => e.message)).toEqual(['early', 'late']);
    expect(seen).toEqual([1, 2]);
  });
});
