import { useAppAuthStore } from '@/features/accounts';
import { vaultApi, type VaultMeta } from './api';

// The vault commands with the signed-in account filled in.

const account = (): string | null => useAppAuthStore.getState().activeAccountId ?? null;

export const vaultService = {
  loadVaults: (workspaceId: string) => vaultApi.loadVaults(workspaceId, account()),
  saveVault: (vault: VaultMeta) => vaultApi.saveVault(vault, account()),
  deleteVault: (id: string) => vaultApi.deleteVault(id, account()),
  getSecrets: (vaultId: string) => vaultApi.getSecrets(vaultId, account()),
  saveSecrets: (vaultId: string, secrets: Record<string, string>) => vaultApi.saveSecrets(vaultId, secrets, account()),
  setCredential: (vaultId: string, credential: string) => vaultApi.setCredential(vaultId, credential, account()),
  getCredential: (vaultId: string) => vaultApi.getCredential(vaultId, account()),
  exportKey: () => vaultApi.exportKey(account()),
  importKey: (b64: string, confirm = false) => vaultApi.importKey(b64, account(), confirm),
  hasKey: () => vaultApi.hasKey(account()),
  accountId: account,
};
