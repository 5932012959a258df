import { amzDate, signRequest } from '../model/sigv4';
import { vaultEndpoints } from './endpoints';
import { obj, originOf, storeRequest, str } from './http';
import type { VaultConfig, VaultDriver } from './types';

// AWS Secrets Manager: ListSecrets pages, then one GetSecretValue per name,
// each call signed with Signature Version 4.

interface AwsCredential {
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken?: string;
}

// The region becomes part of the host name, so it must be a region name and
// nothing that could reshape the address.
const REGION = /^[a-z0-9]+(-[a-z0-9]+)*$/;

function regionOf(config: VaultConfig): string {
  const region = str(config.region);
  if (!region) throw new Error("AWS Secrets Manager: 'region' is required");
  if (!REGION.test(region)) throw new Error(`AWS Secrets Manager: '${region}' is not a region name`);
  return region;
}

function credentialOf(text: string | null): AwsCredential {
  if (!text) throw new Error('AWS Secrets Manager: credentials are required');
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error('AWS Secrets Manager: credential must be JSON { accessKeyId, secretAccessKey, sessionToken? }');
  }
  const o = obj(parsed);
  if (!str(o.accessKeyId) || !str(o.secretAccessKey))
    throw new Error("AWS Secrets Manager: 'accessKeyId' and 'secretAccessKey' are required");
  return { accessKeyId: str(o.accessKeyId), secretAccessKey: str(o.secretAccessKey), sessionToken: str(o.sessionToken) || undefined };
}

const endpointFor = (region: string) => vaultEndpoints().awsSecretsManager.replace('{region}', region);

async function call(region: string, cred: AwsCredential, operation: string, params: Record<string, unknown>) {
  const url = endpointFor(region) + '/';
  const body = JSON.stringify(params);
  const signed = await signRequest({
    method: 'POST',
    url,
    headers: { 'Content-Type': 'application/x-amz-json-1.1', 'X-Amz-Target': `secretsmanager.${operation}` },
    body,
    region,
    service: 'secretsmanager',
    accessKeyId: cred.accessKeyId,
    secretAccessKey: cred.secretAccessKey,
    sessionToken: cred.sessionToken,
    time: amzDate(new Date()),
  });
  return obj(await storeRequest(`AWS Secrets Manager ${operation}`, 'POST', url, signed.headers, body));
}

export const awsDriver: VaultDriver = {
  async testConnection(config, credential) {
    const region = regionOf(config);
    await call(region, credentialOf(credential), 'ListSecrets', { MaxResults: 1 });
  },
  async listSecrets(config, credential) {
    const region = regionOf(config);
    const cred = credentialOf(credential);
    const names: string[] = [];
    let next: unknown;
    // A page without a NextToken ends the listing; the page count is bounded by the store.
    do {
      const page = await call(region, cred, 'ListSecrets', { MaxResults: 100, ...(next ? { NextToken: next } : {}) });
      for (const s of Array.isArray(page.SecretList) ? page.SecretList : []) if (typeof obj(s).Name === 'string') names.push(str(obj(s).Name));
      next = page.NextToken;
    } while (next);
    const out: Record<string, unknown> = {};
    for (const name of names) {
      const v = await call(region, cred, 'GetSecretValue', { SecretId: name });
      if (v.SecretString !== undefined) out[name] = v.SecretString;
      else if (v.SecretBinary !== undefined) out[name] = v.SecretBinary;
    }
    return out;
  },
  endpoint: (config) => {
    const region = str(config.region);
    return REGION.test(region) ? originOf(endpointFor(region)) : region;
  },
};
