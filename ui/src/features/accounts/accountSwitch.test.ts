import { describe, expect, it, vi } from 'vitest';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { noteInitialAccount, switchToAccount } from './accountSwitch';

describe('account switch', () => {
  it("leaves none of the previous account's script output in the console log", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    noteInitialAccount('acc-a');
    useConsoleLogStore.getState().push('log', 'token of A', { id: 'secret-a' });
    useConsoleLogStore.getState().push('error', 'answer of A');

    await switchToAccount('acc-b');
    expect(useConsoleLogStore.getState().entries).toEqual([]);

    // What the new account's scripts write is kept as before.
    useConsoleLogStore.getState().push('log', 'line of B');
    expect(useConsoleLogStore.getState().entries.map((e) => e.args)).toEqual([['line of B']]);
  });
});
