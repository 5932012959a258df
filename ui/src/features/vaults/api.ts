import { invoke } from '@/platform/invoke';

// The native vault commands, one function each. Every call names the account
// (null when signed out); the native side checks that the vault is its.

export interface VaultMeta {
  id: string;
  workspaceId: string;
  name: string;
  kind: string;
  config: string;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface HttpAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
  is_base64?: boolean;
}

export const vaultApi = {
  loadVaults: (workspaceId: string, accountId: string | null) => invoke('load_vaults', { workspaceId, accountId }),
  saveVault: (vault: VaultMeta, accountId: string | null) => invoke('save_vault', { vault, accountId }),
  deleteVault: (id: string, accountId: string | null) => invoke('delete_vault', { id, accountId }),
  getSecrets: (vaultId: string, accountId: string | null) =>
    invoke('vault_get_secrets', { accountId, vaultId }),
  saveSecrets: (vaultId: string, secrets: Record<string, string>, accountId: string | null) =>
    invoke('vault_save_secrets', { accountId, vaultId, secrets }),
  setCredential: (vaultId: string, credentialJson: string, accountId: string | null) =>
    invoke('vault_set_credential', { vaultId, credentialJson, accountId }),
  getCredential: (vaultId: string, accountId: string | null) =>
    invoke('vault_get_credential', { vaultId, accountId }),
  exportKey: (accountId: string | null) => invoke('vault_export_key', { accountId }),
  importKey: (b64: string, accountId: string | null, confirm = false) =>
    invoke('vault_import_key', { accountId, b64, confirm }),
  hasKey: (accountId: string | null) => invoke('vault_has_key', { accountId }),
  /**
   * One outside-store request through the native client, certificates checked. Its token or
   * client secret is for the store's origin alone, so a redirect to another origin ends it.
   */
  httpRequest: (method: string, url: string, headers: Record<string, string>, body?: string) =>
    invoke('http_request', {
      method,
      url,
      headers,
      ...(body !== undefined ? { body } : {}),
      options: { verifySsl: true, sameOriginRedirects: true },
    }),
};
