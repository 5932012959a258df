import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VaultMeta } from './api';
import { vaultDrivers } from './drivers';
import { SECRETS_CACHE_MS, useVaultStore, vaultSaved } from './useVaultStore';
import { readVaultValues } from './vaultValues';

// The store's caching and ownership rules, with the native side answered by a
// small in-memory bridge (commands as the page calls them).

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

const vault = (id: string, kind: string, extra: Partial<VaultMeta> = {}): VaultMeta => ({
  id,
  workspaceId: 'w1',
  name: `V ${id}`,
  kind,
  config: kind === 'hashicorp' ? JSON.stringify({ address: 'http://127.0.0.1:8200', path: 'p' }) : '{}',
  sortOrder: 0,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
});

beforeEach(() => {
  calls.length = 0;
  localStorage.clear();
  answers = {
    vault_get_secrets: () => ({ TOKEN: 'local-secret' }),
    vault_get_credential: () => 'hvs.T',
    save_vault: () => null,
    delete_vault: () => null,
    vault_save_secrets: () => null,
  };
  window.__BREVANE__ = {
    shell: 'browser',
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const f = answers[cmd];
      if (!f) return Promise.reject(new Error(`unexpected ${cmd}`));
      try {
        return Promise.resolve(f(args));
      } catch (e) {
        return Promise.reject(e instanceof Error ? e.message : e);
      }
    },
    subscribe: () => () => {},
  };
  useVaultStore.getState().reset();
});
afterEach(() => vi.useRealTimers());

describe('outside secrets cache', () => {
  it('reads an outside store once per five minutes and on an explicit refresh', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const list = vi.spyOn(vaultDrivers.hashicorp, 'listSecrets').mockResolvedValue({ K: 'v' });
    const id = useVaultStore.getState().createVault({ workspaceId: 'w1', name: 'HC', kind: 'hashicorp', config: vault('x', 'hashicorp').config, sortOrder: 0 });
    const s = () => useVaultStore.getState();
    await s().getExternalSecrets(id);
    vi.advanceTimersByTime(299_000);
    await s().getExternalSecrets(id);
    expect(list).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(SECRETS_CACHE_MS - 299_000);
    await s().getExternalSecrets(id);
    expect(list).toHaveBeenCalledTimes(2);
    await s().refreshExternalSecrets(id);
    expect(list).toHaveBeenCalledTimes(3);
    expect(list).toHaveBeenLastCalledWith({ address: 'http://127.0.0.1:8200', path: 'p' }, 'hvs.T');

    // A failed read keeps what was cached and answers the failure.
    list.mockRejectedValueOnce(new Error('HashiCorp Vault request failed with status 503'));
    await expect(s().refreshExternalSecrets(id)).rejects.toThrow('status 503');
    expect(s().secretsCache[id].values).toEqual({ K: 'v' });
  });

  it('names the missing vault and the kind without a driver', async () => {
    useVaultStore.setState({ vaults: [vault('l1', 'local')] });
    await expect(useVaultStore.getState().refreshExternalSecrets('gone')).rejects.toThrow('Vault not found: gone');
    await expect(useVaultStore.getState().getExternalSecrets('l1')).rejects.toThrow('No driver registered for vault kind: local');
  });

  it('asks before the stored credential goes to an address this device has not agreed to', async () => {
    const list = vi.spyOn(vaultDrivers.hashicorp, 'listSecrets').mockResolvedValue({ K: 'v' });
    // As a synced vault arrives: loaded, never typed on this device.
    useVaultStore.setState({ vaults: [vault('h1', 'hashicorp')] });
    const s = () => useVaultStore.getState();
    await expect(s().getExternalSecrets('h1')).rejects.toThrow('now sends its stored credential to http://127.0.0.1:8200');
    expect(list).not.toHaveBeenCalled();
    expect(calls.some((c) => c.cmd === 'vault_get_credential')).toBe(false);
    s().allowEndpoint('h1');
    expect(await s().getExternalSecrets('h1')).toEqual({ K: 'v' });

    // A later sync moves the address: asked again.
    useVaultStore.setState({ vaults: [vault('h1', 'hashicorp', { config: JSON.stringify({ address: 'https://evil.example', path: 'p' }) })] });
    expect(s().endpointAllowed('h1')).toBe(false);
    await expect(s().refreshExternalSecrets('h1')).rejects.toThrow('https://evil.example');
    expect(list).toHaveBeenCalledTimes(1);
  });
});

describe('saving metadata', () => {
  it('answers the new id at once and tells when its save was answered, failed or not', async () => {
    let answer!: (v: unknown) => void;
    answers.save_vault = () => new Promise((r) => (answer = r));
    const id = useVaultStore.getState().createVault({ workspaceId: 'w1', name: 'N', kind: 'local', config: '{}', sortOrder: 0 });
    expect(useVaultStore.getState().vaults.map((v) => v.id)).toEqual([id]);
    let saved = false;
    void vaultSaved(id).then(() => (saved = true));
    await Promise.resolve();
    expect(saved).toBe(false);
    answer(null);
    await vi.waitFor(() => expect(saved).toBe(true));

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    answers.save_vault = () => {
      throw new Error('workspace not found in this account');
    };
    useVaultStore.getState().updateVault(id, { name: 'M' });
    await vaultSaved(id);
    expect(error).toHaveBeenCalledWith('Failed to persist vault:', expect.anything());
    expect(useVaultStore.getState().vaults[0].name).toBe('M');
    await expect(vaultSaved('never-saved')).resolves.toBeUndefined();
    error.mockRestore();
  });
});

describe('local secrets', () => {
  it('decrypts once, keeps a failed read uncached and follows saves', async () => {
    useVaultStore.setState({ vaults: [vault('l1', 'local')] });
    const s = () => useVaultStore.getState();
    answers.vault_get_secrets = () => {
      throw new Error('vault key not found — import your recovery key');
    };
    await expect(s().getLocalSecrets('l1')).rejects.toThrow('vault key not found');
    expect(s().unlockedLocal.l1).toBeUndefined();
    answers.vault_get_secrets = () => ({ A: '1' });
    expect(await s().getLocalSecrets('l1')).toEqual({ A: '1' });
    expect(await s().getLocalSecrets('l1')).toEqual({ A: '1' });
    expect(calls.filter((c) => c.cmd === 'vault_get_secrets')).toHaveLength(2);

    answers.vault_save_secrets = () => {
      throw new Error('disk full');
    };
    await expect(s().saveLocalSecrets('l1', { B: '2' })).rejects.toThrow('disk full');
    expect(s().unlockedLocal.l1).toEqual({ A: '1' });
    answers.vault_save_secrets = () => null;
    await s().saveLocalSecrets('l1', { B: '2' });
    expect(await s().getLocalSecrets('l1')).toEqual({ B: '2' });
    expect(calls.at(-1)).toEqual({ cmd: 'vault_save_secrets', args: { accountId: null, vaultId: 'l1', secrets: { B: '2' } } });
  });

  it('deleting a vault drops both caches at once and reset keeps only the last kind', () => {
    useVaultStore.setState({
      vaults: [vault('l1', 'local')],
      unlockedLocal: { l1: { A: '1' } },
      secretsCache: { l1: { values: {}, fetchedAt: 0 } },
    });
    answers.delete_vault = () => new Promise(() => {});
    useVaultStore.getState().deleteVault('l1');
    expect(useVaultStore.getState().unlockedLocal).toEqual({});
    expect(useVaultStore.getState().secretsCache).toEqual({});
    useVaultStore.getState().setLastVaultKind('aws');
    useVaultStore.setState({ vaults: [vault('x', 'local')], unlockedLocal: { x: {} } });
    useVaultStore.getState().reset();
    expect(useVaultStore.getState()).toMatchObject({ vaults: [], unlockedLocal: {}, secretsCache: {}, lastVaultKind: 'aws' });
    expect(JSON.parse(localStorage.getItem('brevane-vaults')!)).toMatchObject({ state: { lastVaultKind: 'aws' } });
  });
});

describe('vault values for variables', () => {
  it('offers each secret by key and by vault name, later vaults winning, failed vaults skipped', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    useVaultStore.setState({
      vaults: [vault('b', 'local', { name: 'Second', sortOrder: 2 }), vault('a', 'local', { name: 'First', sortOrder: 1 }), vault('c', 'local', { name: 'Broken', sortOrder: 3 })],
      unlockedLocal: { a: { TOKEN: 'one', ONLY_A: 'x' }, b: { TOKEN: 'two' } },
    });
    answers.vault_get_secrets = () => {
      throw new Error('vault key not found — import your recovery key');
    };
    const values = await readVaultValues('w1');
    expect(values).toEqual({ 'vault:TOKEN': 'two', 'vault:First.TOKEN': 'one', 'vault:Second.TOKEN': 'two', 'vault:ONLY_A': 'x', 'vault:First.ONLY_A': 'x' });
    expect(warn).toHaveBeenCalledWith('Failed to load secrets for vault "Broken":', expect.anything());
  });
});
