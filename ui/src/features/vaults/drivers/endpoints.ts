import { readText } from '@/stores/persisted';

// Addresses of the hosted services the drivers talk to. A device can point
// them elsewhere (a private endpoint, or a local stand-in in tests) through
// the local setting "brevane-vault-endpoints".

export interface VaultEndpoints {
  infisicalSite: string;
  /** "{region}" is replaced by the vault's region. */
  awsSecretsManager: string;
  azureLogin: string;
  azureScope: string;
}

export const DEFAULT_ENDPOINTS: VaultEndpoints = {
  infisicalSite: 'https://app.infisical.com',
  awsSecretsManager: 'https://secretsmanager.{region}.amazonaws.com',
  azureLogin: 'https://login.microsoftonline.com',
  azureScope: 'https://vault.azure.net/.default',
};

export function vaultEndpoints(): VaultEndpoints {
  try {
    const text = readText('brevane-vault-endpoints');
    if (!text) return DEFAULT_ENDPOINTS;
    const o = JSON.parse(text) as Partial<VaultEndpoints>;
    return { ...DEFAULT_ENDPOINTS, ...Object.fromEntries(Object.entries(o).filter(([, v]) => typeof v === 'string')) };
  } catch {
    return DEFAULT_ENDPOINTS;
  }
}
