import { clearVaultReferences, setVaultReferences, type VaultReference } from '@/features/environments';
import { SECRETS_CACHE_MS, useVaultStore } from './useVaultStore';

// The vault secrets of a workspace as variables: each secret under
// "vault:<key>" and "vault:<vault name>.<key>"; for the same name a later vault
// (by sort order) wins. A vault whose read fails is skipped with a warning.

const asText = (value: unknown) => (typeof value === 'string' ? value : JSON.stringify(value));

/** Reads every vault of the workspace and answers each secret's variable names with where it came from. */
export async function readVaultReferences(workspaceId: string): Promise<Record<string, VaultReference>> {
  const store = useVaultStore.getState();
  const vaults = store.vaults.filter((v) => v.workspaceId === workspaceId).sort((a, b) => a.sortOrder - b.sortOrder);
  const out: Record<string, VaultReference> = {};
  for (const vault of vaults) {
    let secrets: Record<string, unknown>;
    try {
      secrets = vault.kind === 'local' ? await store.getLocalSecrets(vault.id) : await store.getExternalSecrets(vault.id);
    } catch (e) {
      console.warn(`Failed to load secrets for vault "${vault.name}":`, e);
      continue;
    }
    for (const [key, value] of Object.entries(secrets)) {
      if (value === null || value === undefined) continue;
      const ref = { value: asText(value), vaultId: vault.id, vaultName: vault.name };
      out[`vault:${key}`] = ref;
      out[`vault:${vault.name}.${key}`] = ref;
    }
  }
  return out;
}

export async function readVaultValues(workspaceId: string): Promise<Record<string, string>> {
  const refs = await readVaultReferences(workspaceId);
  return Object.fromEntries(Object.entries(refs).map(([k, r]) => [k, r.value]));
}

/**
 * Reads the workspace's vault secrets afresh and makes them the workspace's
 * cached vault values, which the variable fields, their peek and every send
 * use. Answers the values.
 */
export async function reloadVaultValues(workspaceId: string | null): Promise<Record<string, string>> {
  if (!workspaceId) return {};
  const refs = await readVaultReferences(workspaceId);
  setVaultReferences(workspaceId, refs);
  return Object.fromEntries(Object.entries(refs).map(([k, r]) => [k, r.value]));
}

/**
 * The workspace's vault values from what the store holds in memory (decrypted
 * local secrets, fresh outside reads), without reading anything: how a save or
 * a delete shows in the variable fields at once.
 */
export function vaultReferencesInMemory(workspaceId: string, now = Date.now()): Record<string, VaultReference> {
  const s = useVaultStore.getState();
  const vaults = s.vaults.filter((v) => v.workspaceId === workspaceId).sort((a, b) => a.sortOrder - b.sortOrder);
  const out: Record<string, VaultReference> = {};
  for (const vault of vaults) {
    const cached = s.secretsCache[vault.id];
    const secrets =
      vault.kind === 'local' ? s.unlockedLocal[vault.id] : cached && now - cached.fetchedAt < SECRETS_CACHE_MS ? cached.values : undefined;
    for (const [key, value] of Object.entries(secrets ?? {})) {
      if (value === null || value === undefined) continue;
      const ref = { value: asText(value), vaultId: vault.id, vaultName: vault.name };
      out[`vault:${key}`] = ref;
      out[`vault:${vault.name}.${key}`] = ref;
    }
  }
  return out;
}

/** Forgets every workspace's cached vault values (the account changed). */
export function forgetVaultValues(): void {
  clearVaultReferences();
}

/** Every secret value the workspace's vaults hold in memory, for masking what is shown or kept. */
export function knownSecretValues(): string[] {
  const s = useVaultStore.getState();
  const values = new Set<string>();
  for (const m of Object.values(s.unlockedLocal)) for (const v of Object.values(m)) if (v) values.add(v);
  for (const e of Object.values(s.secretsCache))
    for (const v of Object.values(e.values)) if (v !== null && v !== undefined && asText(v)) values.add(asText(v));
  return [...values];
}
