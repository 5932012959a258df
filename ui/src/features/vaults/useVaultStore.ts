import { create } from 'zustand';
import { accountSuffix, readText, writeText } from '@/stores/persisted';
import type { VaultMeta } from './api';
import { getDriver } from './drivers';
import { vaultService } from './vaultService';

// The vaults of the active workspace, decrypted local secrets kept in memory
// while the program runs, and outside secrets cached for five minutes.

export const SECRETS_CACHE_MS = 300_000;
const KIND_KEY = 'brevane-vaults';
const approvalKey = () => `brevane-vault-endpoints-allowed-${accountSuffix(vaultService.accountId())}`;

/** The outside vault's address is not the one this device last agreed to send the credential to. */
export class VaultEndpointNotAllowedError extends Error {
  constructor(
    readonly vaultId: string,
    readonly endpoint: string,
  ) {
    super(`This vault now sends its stored credential to ${endpoint}. Open the vault and allow the new address first.`);
  }
}

interface CacheEntry {
  values: Record<string, unknown>;
  fetchedAt: number;
}

export interface VaultStore {
  vaults: VaultMeta[];
  secretsCache: Record<string, CacheEntry>;
  unlockedLocal: Record<string, Record<string, string>>;
  lastVaultKind: string;
  loadVaults(workspaceId: string): Promise<void>;
  createVault(fields: Pick<VaultMeta, 'workspaceId' | 'name' | 'kind' | 'config' | 'sortOrder'>): string;
  updateVault(id: string, changes: Partial<Omit<VaultMeta, 'id'>>): void;
  deleteVault(id: string): void;
  setLastVaultKind(kind: string): void;
  getLocalSecrets(id: string): Promise<Record<string, string>>;
  saveLocalSecrets(id: string, secrets: Record<string, string>): Promise<void>;
  getExternalSecrets(id: string): Promise<Record<string, unknown>>;
  refreshExternalSecrets(id: string): Promise<Record<string, unknown>>;
  /** Whether the vault's current address is one this device agreed to. */
  endpointAllowed(id: string): boolean;
  allowEndpoint(id: string): void;
  exportKey(): Promise<string>;
  importKey(b64: string, confirm?: boolean): Promise<void>;
  reset(): void;
}

function readLastKind(): string {
  try {
    const o = JSON.parse(readText(KIND_KEY) ?? 'null') as { state?: { lastVaultKind?: unknown } } | null;
    return typeof o?.state?.lastVaultKind === 'string' ? o.state.lastVaultKind : 'local';
  } catch {
    return 'local';
  }
}

function readApprovals(): Record<string, string> {
  try {
    const o = JSON.parse(readText(approvalKey()) ?? '{}') as unknown;
    return o && typeof o === 'object' ? (o as Record<string, string>) : {};
  } catch {
    return {};
  }
}

export function parseConfig(text: string): Record<string, unknown> {
  const parsed = JSON.parse(text || '{}') as unknown;
  return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
}

function endpointOf(vault: VaultMeta): string | null {
  const driver = getDriver(vault.kind);
  if (!driver) return null;
  try {
    return driver.endpoint(parseConfig(vault.config));
  } catch {
    return null;
  }
}

// The save_vault call of each vault still on its way. Calls of the browser
// shell can overtake each other, so a call that needs the row (storing the
// credential of a vault just made) waits for it.
const pendingSaves = new Map<string, Promise<unknown>>();
function track(id: string, save: Promise<unknown>) {
  const settled = save.catch(() => {});
  pendingSaves.set(id, settled);
  void settled.then(() => {
    if (pendingSaves.get(id) === settled) pendingSaves.delete(id);
  });
}

/** Resolves once the vault's last metadata save has been answered (failed or not). */
export const vaultSaved = (id: string): Promise<void> => (pendingSaves.get(id) ?? Promise.resolve()).then(() => undefined);

const without = <T>(m: Record<string, T>, id: string): Record<string, T> => {
  const next = { ...m };
  delete next[id];
  return next;
};

export const useVaultStore = create<VaultStore>()((set, get) => ({
  vaults: [],
  secretsCache: {},
  unlockedLocal: {},
  lastVaultKind: readLastKind(),

  async loadVaults(workspaceId) {
    const vaults = await vaultService.loadVaults(workspaceId);
    set({ vaults });
  },

  createVault(fields) {
    const now = Date.now();
    const vault: VaultMeta = { ...fields, id: crypto.randomUUID(), createdAt: now, updatedAt: now };
    set((s) => ({ vaults: [...s.vaults, vault] }));
    // The user typed this address: it is the one they agree to send the credential to.
    if (vault.kind !== 'local') get().allowEndpoint(vault.id);
    track(vault.id, vaultService.saveVault(vault).catch((e: unknown) => console.error('Failed to persist vault:', e)));
    return vault.id;
  },

  updateVault(id, changes) {
    const current = get().vaults.find((v) => v.id === id);
    if (!current) return;
    const updated: VaultMeta = { ...current, ...changes, id, updatedAt: Date.now() };
    set((s) => ({ vaults: s.vaults.map((v) => (v.id === id ? updated : v)) }));
    track(id, vaultService.saveVault(updated).catch((e: unknown) => console.error('Failed to persist vault:', e)));
  },

  deleteVault(id) {
    set((s) => ({
      vaults: s.vaults.filter((v) => v.id !== id),
      secretsCache: without(s.secretsCache, id),
      unlockedLocal: without(s.unlockedLocal, id),
    }));
    vaultService.deleteVault(id).catch((e: unknown) => console.error('Failed to delete vault:', e));
  },

  setLastVaultKind(kind) {
    set({ lastVaultKind: kind });
    writeText(KIND_KEY, JSON.stringify({ state: { lastVaultKind: kind }, version: 0 }));
  },

  async getLocalSecrets(id) {
    const held = get().unlockedLocal[id];
    if (held) return held;
    const secrets = await vaultService.getSecrets(id);
    set((s) => ({ unlockedLocal: { ...s.unlockedLocal, [id]: secrets } }));
    return secrets;
  },

  async saveLocalSecrets(id, secrets) {
    await vaultService.saveSecrets(id, secrets);
    set((s) => ({ unlockedLocal: { ...s.unlockedLocal, [id]: secrets } }));
  },

  async getExternalSecrets(id) {
    const entry = get().secretsCache[id];
    if (entry && Date.now() - entry.fetchedAt < SECRETS_CACHE_MS) return entry.values;
    return get().refreshExternalSecrets(id);
  },

  async refreshExternalSecrets(id) {
    const vault = get().vaults.find((v) => v.id === id);
    if (!vault) throw new Error(`Vault not found: ${id}`);
    const driver = getDriver(vault.kind);
    if (!driver) throw new Error(`No driver registered for vault kind: ${vault.kind}`);
    const config = parseConfig(vault.config);
    const endpoint = driver.endpoint(config);
    if (readApprovals()[id] !== endpoint) throw new VaultEndpointNotAllowedError(id, endpoint);
    const credential = await vaultService.getCredential(id);
    const values = await driver.listSecrets(config, credential);
    set((s) => ({ secretsCache: { ...s.secretsCache, [id]: { values, fetchedAt: Date.now() } } }));
    return values;
  },

  endpointAllowed(id) {
    const vault = get().vaults.find((v) => v.id === id);
    if (!vault) return false;
    return readApprovals()[id] === endpointOf(vault);
  },

  allowEndpoint(id) {
    const vault = get().vaults.find((v) => v.id === id);
    const endpoint = vault ? endpointOf(vault) : null;
    if (endpoint == null) return;
    writeText(approvalKey(), JSON.stringify({ ...readApprovals(), [id]: endpoint }));
  },

  exportKey: () => vaultService.exportKey(),
  async importKey(b64, confirm = false) {
    await vaultService.importKey(b64, confirm);
  },

  reset() {
    set({ vaults: [], secretsCache: {}, unlockedLocal: {} });
  },
}));
