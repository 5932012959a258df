import { dropTrailingSlash, obj, originOf, storeRequest, str } from './http';
import type { VaultConfig, VaultDriver } from './types';

// HashiCorp Vault, KV version 2: one read of one secret path.

function target(config: VaultConfig, credential: string | null) {
  if (!credential) throw new Error('HashiCorp Vault: a Vault token is required');
  const address = str(config.address);
  if (!address) throw new Error("HashiCorp Vault: 'address' is required");
  let path = str(config.path);
  if (!path) throw new Error("HashiCorp Vault: 'path' is required");
  if (path.startsWith('/')) path = path.slice(1);
  const mount = str(config.mount).trim() || 'secret';
  return { url: `${dropTrailingSlash(address)}/v1/${mount}/data/${path}`, token: credential };
}

async function read(config: VaultConfig, credential: string | null) {
  const t = target(config, credential);
  return storeRequest('HashiCorp Vault request', 'GET', t.url, { 'X-Vault-Token': t.token });
}

export const hashicorpDriver: VaultDriver = {
  async testConnection(config, credential) {
    await read(config, credential);
  },
  async listSecrets(config, credential) {
    return { ...obj(obj(obj(await read(config, credential)).data).data) };
  },
  endpoint: (config) => originOf(dropTrailingSlash(str(config.address))),
};
