import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { loadAccountWorkspaces } from '../workspaceService';
import { defaultWorkspaceId } from './defaultWorkspace';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('the default workspace of an account', () => {
  it('has one id per account, the same on every call, and a different one for another account', async () => {
    const a = await defaultWorkspaceId('usr_demo@127.0.0.1:47814');
    expect(a).toMatch(UUID);
    expect(await defaultWorkspaceId('usr_demo@127.0.0.1:47814')).toBe(a);
    // The same user on another server is another account.
    const others = await Promise.all(['usr_demo@127.0.0.1:47815', 'usr_second@127.0.0.1:47814', ''].map(defaultWorkspaceId));
    expect(new Set([a, ...others]).size).toBe(4);
  });

  describe('made when an account has no workspace', () => {
    const saved: Record<string, unknown>[] = [];
    beforeEach(() => {
      saved.length = 0;
      useWorkspaceStore.setState({ workspaces: [], activeWorkspaceId: null });
      vi.mocked(invoke).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
        if (cmd === 'load_workspaces') return [];
        if (cmd === 'save_workspace') saved.push(args.args as Record<string, unknown>);
        return null;
      });
    });

    it('takes the account’s own id, so a sign-in on another device makes the same workspace', async () => {
      await loadAccountWorkspaces('usr_demo@127.0.0.1:47814', { createDefaultIfEmpty: true });
      const id = await defaultWorkspaceId('usr_demo@127.0.0.1:47814');
      expect(saved).toMatchObject([{ id, name: 'My Workspace', visibility: 'personal', accountId: 'usr_demo@127.0.0.1:47814' }]);
      expect(useWorkspaceStore.getState().activeWorkspaceId).toBe(id);
    });

    it('falls back to a random id where the page cannot hash', async () => {
      const subtle = vi.spyOn(globalThis.crypto, 'subtle', 'get').mockReturnValue(undefined as never);
      try {
        await loadAccountWorkspaces('usr_demo@127.0.0.1:47814', { createDefaultIfEmpty: true });
      } finally {
        subtle.mockRestore();
      }
      expect(saved).toHaveLength(1);
      expect(saved[0].id).not.toBe(await defaultWorkspaceId('usr_demo@127.0.0.1:47814'));
    });
  });
});
