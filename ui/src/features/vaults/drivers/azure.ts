import { vaultEndpoints } from './endpoints';
import { dropTrailingSlash, obj, originOf, storeRequest, str } from './http';
import type { VaultConfig, VaultDriver } from './types';

// Azure Key Vault: a client-credentials token, the secret names page by page,
// then one read per name.

const API = '7.4';

function vaultUriOf(config: VaultConfig): string {
  const uri = str(config.vaultUri);
  if (!uri) throw new Error("Azure Key Vault: 'vaultUri' is required");
  return dropTrailingSlash(uri);
}

async function token(config: VaultConfig, credential: string | null): Promise<string> {
  const tenant = str(config.tenantId);
  if (!tenant) throw new Error("Azure Key Vault: 'tenantId' is required");
  if (!credential) throw new Error('Azure Key Vault: credentials are required');
  let parsed: unknown;
  try {
    parsed = JSON.parse(credential);
  } catch {
    throw new Error('Azure Key Vault: credential must be JSON { clientId, clientSecret }');
  }
  const c = obj(parsed);
  if (!str(c.clientId) || !str(c.clientSecret)) throw new Error("Azure Key Vault: 'clientId' and 'clientSecret' are required");
  const ep = vaultEndpoints();
  const form = new URLSearchParams({
    grant_type: 'client_credentials',
    client_id: str(c.clientId),
    client_secret: str(c.clientSecret),
    scope: ep.azureScope,
  });
  const answer = obj(
    await storeRequest(
      'Azure AD token request',
      'POST',
      `${dropTrailingSlash(ep.azureLogin)}/${encodeURIComponent(tenant)}/oauth2/v2.0/token`,
      { 'Content-Type': 'application/x-www-form-urlencoded' },
      form.toString(),
    ),
  );
  if (typeof answer.access_token !== 'string' || !answer.access_token)
    throw new Error('Azure AD token request: no access_token in response');
  return answer.access_token;
}

async function listNames(vaultUri: string, bearer: string): Promise<string[]> {
  const names: string[] = [];
  const origin = originOf(vaultUri);
  let url: string | null = `${vaultUri}/secrets?api-version=${API}`;
  while (url) {
    const page = obj(await storeRequest('Azure Key Vault list secrets', 'GET', url, { Authorization: `Bearer ${bearer}` }));
    for (const item of Array.isArray(page.value) ? page.value : []) {
      const name = str(obj(item).id).split('/').filter((s) => s !== '').pop();
      if (name) names.push(name);
    }
    const next = typeof page.nextLink === 'string' && page.nextLink ? page.nextLink : null;
    // The token is for this vault only: a next page elsewhere is not followed.
    if (next && originOf(next) !== origin)
      throw new Error(`Azure Key Vault list secrets: the next page is on another host (${originOf(next)}); not followed`);
    url = next;
  }
  return names;
}

export const azureDriver: VaultDriver = {
  async testConnection(config, credential) {
    const uri = vaultUriOf(config);
    await listNames(uri, await token(config, credential));
  },
  async listSecrets(config, credential) {
    const uri = vaultUriOf(config);
    const bearer = await token(config, credential);
    const out: Record<string, unknown> = {};
    for (const name of await listNames(uri, bearer)) {
      const v = obj(
        await storeRequest(
          `Azure Key Vault get secret '${name}'`,
          'GET',
          `${uri}/secrets/${encodeURIComponent(name)}?api-version=${API}`,
          { Authorization: `Bearer ${bearer}` },
        ),
      );
      out[name] = v.value;
    }
    return out;
  },
  endpoint: (config) => originOf(dropTrailingSlash(str(config.vaultUri))),
};
