// Test helpers: a signed-in account in the accounts area's saved form, and a
// stand-in bridge that answers commands from a table.
import { vi } from 'vitest';
import type { BrevaneBridge, BridgeMessage } from '@/platform/bridge';

export const ACCOUNT_ID = 'user-1@team.example';

export function seedAccount(id = ACCOUNT_ID, extra: Record<string, unknown> = {}, pending: unknown[] = []): void {
  localStorage.setItem(
    'brevane-app-auth',
    JSON.stringify({
      state: {
        accounts: [{ id, email: 'user@example.com', name: 'Test User', serverBaseUrl: 'https://team.example', accessToken: 'seeded-access-token', ...extra }],
        activeAccountId: id,
        pendingAccountIdMigrations: pending,
      },
      version: 4,
    }),
  );
}

export type Answer = (args: Record<string, unknown>) => unknown;

export function fakeProgram(answers: Record<string, Answer> = {}) {
  const subscribers = new Set<(m: BridgeMessage) => void>();
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const answer = answers[cmd];
    if (answer) return answer(args);
    if (cmd === 'get_settings') return null;
    if (cmd === 'plugin:event|listen') return 1;
    if (cmd === 'plugin:window|is_maximized') return false;
    return null;
  });
  const bridge: BrevaneBridge = {
    shell: 'desktop',
    invoke,
    subscribe: (fn) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
  };
  window.__BREVANE__ = bridge;
  const emit = (event: string, payload: unknown) => subscribers.forEach((fn) => fn({ event, payload }));
  const calls = (name: string) => invoke.mock.calls.filter((c) => c[0] === name).map((c) => c[1]);
  return { invoke, emit, calls };
}
