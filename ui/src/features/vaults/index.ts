// The vaults area's public face; it joins the program through ./register.ts.
export type { VaultMeta } from './api';
export { useVaultStore } from './useVaultStore';
export { useVaultDialogs, openVaultTab, createVaultFromAnywhere } from './useVaultDialogs';
export { readVaultValues, reloadVaultValues, knownSecretValues } from './vaultValues';
