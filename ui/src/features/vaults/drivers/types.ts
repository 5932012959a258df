export type VaultConfig = Record<string, unknown>;

export interface VaultDriver {
  testConnection(config: VaultConfig, credential: string | null): Promise<void>;
  listSecrets(config: VaultConfig, credential: string | null): Promise<Record<string, unknown>>;
  /** Where the stored credential is sent for these settings (an origin), for the address check. */
  endpoint(config: VaultConfig): string;
}
