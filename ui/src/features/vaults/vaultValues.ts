import { useVaultStore } from './useVaultStore';

// The vault secrets of a workspace as variables: each secret under
// "vault:<key>" and "vault:<vault name>.<key>"; for the same name a later vault
// (by sort order) wins. A vault whose read fails is skipped with a warning.

export async function readVaultValues(workspaceId: string): Promise<Record<string, string>> {
  const store = useVaultStore.getState();
  const vaults = store.vaults.filter((v) => v.workspaceId === workspaceId).sort((a, b) => a.sortOrder - b.sortOrder);
  const out: Record<string, string> = {};
  for (const vault of vaults) {
    let secrets: Record<string, unknown>;
    try {
      secrets = vault.kind === 'local' ? await store.getLocalSecrets(vault.id) : await store.getExternalSecrets(vault.id);
    } catch (e) {
      console.warn(`Failed to load secrets for vault "${vault.name}":`, e);
      continue;
    }
    for (const [key, value] of Object.entries(secrets)) {
      const text = typeof value === 'string' ? value : JSON.stringify(value);
      out[`vault:${key}`] = text;
      out[`vault:${vault.name}.${key}`] = text;
    }
  }
  return out;
}

/** Every secret value the workspace's vaults hold in memory, for masking what is shown or kept. */
export function knownSecretValues(): string[] {
  const s = useVaultStore.getState();
  const values = new Set<string>();
  for (const m of Object.values(s.unlockedLocal)) for (const v of Object.values(m)) if (v) values.add(v);
  for (const e of Object.values(s.secretsCache))
    for (const v of Object.values(e.values)) if (typeof v === 'string' && v) values.add(v);
  return [...values];
}
