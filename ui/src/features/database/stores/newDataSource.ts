// What a new data source starts with, and the editor's choice lists.
import type { DataSource, DataSourceConfig, SshConfig } from '../service/types';

export const PASSWORD_REQUIRED = 'DB_PASSWORD_REQUIRED';

export function defaultDataSourceConfig(): DataSourceConfig {
  return {
    host: 'localhost',
    port: 5432,
    database: '',
    user: '',
    sslMode: 'prefer',
    caCertPath: null,
    clientCertPath: null,
    clientKeyPath: null,
    ssh: null,
    readOnly: false,
    connectTimeoutSec: 10,
    statementTimeoutMs: null,
    options: null,
    mcpAccess: false,
    visibleDatabases: null,
    visibleSchemas: {},
    showSystemSchemas: false,
  };
}

export const defaultSshConfig = (): SshConfig => ({ enabled: false, host: '', user: '', port: 22, auth: 'password', keyPath: null });

export function newDataSource(accountId: string, sortOrder: number, now = Date.now()): DataSource {
  return {
    id: crypto.randomUUID(),
    accountId,
    name: 'New Data Source',
    folder: '',
    color: null,
    config: defaultDataSourceConfig(),
    passwordMode: 'keychain',
    sshHostKeyFp: null,
    sortOrder,
    createdAt: now,
    updatedAt: now,
    hasPassword: false,
    hasSshPassword: false,
    hasSshPassphrase: false,
    hasSshKeyInline: false,
  };
}

export const SSL_MODES: [string, string][] = [
  ['disable', 'Disable'],
  ['prefer', 'Prefer'],
  ['require', 'Require'],
  ['verify-ca', 'Verify CA'],
  ['verify-full', 'Verify full'],
];
export const SSH_AUTH_METHODS: [string, string][] = [
  ['password', 'Password'],
  ['key_file', 'Key file'],
  ['key_inline', 'Key (paste)'],
  ['agent', 'SSH agent (coming soon)'],
];
export const PASSWORD_MODES: [string, string][] = [
  ['keychain', 'Save in keychain'],
  ['session', 'Save for this session only'],
  ['never', 'Never save (ask every time)'],
];
