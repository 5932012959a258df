import { awsDriver } from './aws';
import { azureDriver } from './azure';
import { hashicorpDriver } from './hashicorp';
import { infisicalDriver } from './infisical';
import type { VaultDriver } from './types';

export type { VaultDriver, VaultConfig } from './types';

export const vaultDrivers: Record<string, VaultDriver> = {
  hashicorp: hashicorpDriver,
  infisical: infisicalDriver,
  aws: awsDriver,
  azure: azureDriver,
};

export function getDriver(kind: string): VaultDriver | undefined {
  return Object.prototype.hasOwnProperty.call(vaultDrivers, kind) ? vaultDrivers[kind] : undefined;
}
