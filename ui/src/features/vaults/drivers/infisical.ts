import { vaultEndpoints } from './endpoints';
import { dropTrailingSlash, obj, originOf, storeRequest, str } from './http';
import type { VaultConfig, VaultDriver } from './types';

// Infisical: the raw secrets of one environment and folder.

const site = (config: VaultConfig) => dropTrailingSlash(str(config.siteUrl).trim() || vaultEndpoints().infisicalSite);

async function read(config: VaultConfig, credential: string | null) {
  if (!credential) throw new Error('Infisical: an access token is required');
  const workspaceId = str(config.workspaceId);
  if (!workspaceId) throw new Error("Infisical: 'workspaceId' is required");
  const environment = str(config.environment);
  if (!environment) throw new Error("Infisical: 'environment' is required");
  const query = new URLSearchParams({ workspaceId, environment, secretPath: str(config.secretPath).trim() || '/' });
  return storeRequest('Infisical request', 'GET', `${site(config)}/api/v3/secrets/raw?${query.toString()}`, {
    Authorization: `Bearer ${credential}`,
  });
}

export const infisicalDriver: VaultDriver = {
  async testConnection(config, credential) {
    await read(config, credential);
  },
  async listSecrets(config, credential) {
    const list = obj(await read(config, credential)).secrets;
    const out: Record<string, unknown> = {};
    if (Array.isArray(list)) for (const s of list) out[str(obj(s).secretKey)] = obj(s).secretValue;
    return out;
  },
  endpoint: (config) => originOf(site(config)),
};
