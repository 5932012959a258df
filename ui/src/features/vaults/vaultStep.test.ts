import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { executeRequest, sendSteps } from '@/services/send';
import { lookupVariable, useVaultSecretsVersionStore, vaultVariableMap } from '@/features/environments';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { VaultMeta } from './api';
import { register as registerVaultKinds } from './register';
import { useVaultStore } from './useVaultStore';

// The send's vault step and the workspace's cached vault values, with the
// native side answered by an in-memory bridge: a local vault's secrets are
// read once, every send resolves {{vault:...}} with them, and saves, deletes
// and account switches reach the variable fields.

// What the vault area hands the workspace loader and the account switch.
const hooks = vi.hoisted(() => ({ loads: {} as Record<string, (ws: string) => unknown>, resets: [] as (() => void)[] }));
vi.mock('@/features/collections', async (original) => ({
  ...(await original<object>()),
  setWorkspaceLoad: (name: string, run: (ws: string) => unknown) => (hooks.loads[name] = run),
}));
vi.mock('@/features/accounts', async (original) => ({
  ...(await original<object>()),
  addAccountSwitchParticipant: (p: { reset?: () => void }) => p.reset && hooks.resets.push(p.reset),
}));

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let stored: Record<string, Record<string, string>>;

const meta = (id: string, name: string, sortOrder: number): VaultMeta => ({
  id,
  workspaceId: 'w1',
  name,
  kind: 'local',
  config: '{}',
  sortOrder,
  createdAt: 1,
  updatedAt: 1,
});

beforeEach(() => {
  calls.length = 0;
  stored = { a: { TOKEN: 'tok-from-a', USER: 'alice' }, b: { TOKEN: 'tok-from-b' } };
  window.__BREVANE__ = {
    shell: 'browser',
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      switch (cmd) {
        case 'load_vaults':
          return [meta('b', 'Second', 1), meta('a', 'First', 0)];
        case 'vault_get_secrets':
          return stored[args.vaultId as string] ?? {};
        case 'vault_save_secrets':
          stored[args.vaultId as string] = args.secrets as Record<string, string>;
          return null;
        case 'http_request':
          return { status: 200, headers: {}, body: 'ok', elapsedMs: 1, size: 2 };
        default:
          return null;
      }
    }),
    subscribe: () => () => {},
  } as unknown as BrevaneBridge;
  useVaultStore.getState().reset();
  useWorkspaceStore.setState({ activeWorkspaceId: 'w1' });
  registerVaultKinds();
});

const loadWorkspace = () => hooks.loads.vaults!('w1');

describe('the vault step of a send', () => {
  it('fills {{vault:...}} from the workspace vaults, later vaults winning, each read once', async () => {
    await loadWorkspace();
    expect(vaultVariableMap('w1')).toMatchObject({ 'vault:TOKEN': 'tok-from-b', 'vault:First.TOKEN': 'tok-from-a', 'vault:USER': 'alice' });
    expect(lookupVariable('vault:USER', null, 'w1')).toMatchObject({ scope: 'vault', vaultId: 'a', vaultName: 'First', secret: true });

    const tab = buildTab({ url: 'http://127.0.0.1:9/{{vault:First.TOKEN}}', authType: 'bearer', authBearerToken: '{{vault:TOKEN}}' });
    tab.headers.push(newKeyValueRow({ key: 'X-User', value: '{{vault:USER}}' }));
    const out = await executeRequest({ tab, baseVars: {}, workspaceId: 'w1', accountId: null, getNode: () => null, onScriptLog: vi.fn(), recordHistory: false });
    expect(out.error).toBeUndefined();
    const sent = calls.find((c) => c.cmd === 'http_request')!.args;
    expect(sent.url).toBe('http://127.0.0.1:9/tok-from-a');
    expect(sent.headers).toMatchObject({ Authorization: 'Bearer tok-from-b', 'X-User': 'alice' });
    // Decrypted once while the program runs, however many sends read it.
    expect(calls.filter((c) => c.cmd === 'vault_get_secrets')).toHaveLength(2);
  });

  it('shows saved and deleted secrets in the variable fields at once, and forgets them at an account switch', async () => {
    await loadWorkspace();
    const version = useVaultSecretsVersionStore.getState().version.w1;
    await useVaultStore.getState().saveLocalSecrets('b', { OTHER: 'o' });
    expect(vaultVariableMap('w1')['vault:TOKEN']).toBe('tok-from-a');
    expect(vaultVariableMap('w1')['vault:OTHER']).toBe('o');
    expect(useVaultSecretsVersionStore.getState().version.w1).toBeGreaterThan(version);
    useVaultStore.getState().deleteVault('a');
    expect(vaultVariableMap('w1')['vault:TOKEN']).toBeUndefined();
    expect(await sendSteps.reloadVaultValues('w1')).toEqual({ 'vault:OTHER': 'o', 'vault:Second.OTHER': 'o' });

    for (const reset of hooks.resets) reset();
    expect(vaultVariableMap('w1')).toEqual({});
    expect(useVaultStore.getState().unlockedLocal).toEqual({});
  });

  it('answers nothing without a workspace and skips a vault it cannot open', async () => {
    expect(await sendSteps.reloadVaultValues(null)).toEqual({});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    stored = { b: { TOKEN: 'tok-from-b' } };
    const bridge = window.__BREVANE__!;
    const base = bridge.invoke.bind(bridge);
    bridge.invoke = (async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'vault_get_secrets' && args.vaultId === 'a') throw 'vault key not found — import your recovery key';
      return base(cmd, args);
    }) as BrevaneBridge['invoke'];
    await loadWorkspace();
    expect(vaultVariableMap('w1')).toEqual({ 'vault:TOKEN': 'tok-from-b', 'vault:Second.TOKEN': 'tok-from-b' });
    expect(warn).toHaveBeenCalledWith('Failed to load secrets for vault "First":', 'vault key not found — import your recovery key');
    warn.mockRestore();
  });
});
