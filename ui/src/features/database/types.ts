// The records of the database commands that the connect prompts read.

export type SslMode = 'disable' | 'prefer' | 'require' | 'verify-ca' | 'verify-full';
export type SshAuth = 'password' | 'key_file' | 'key_inline' | 'agent';
export type PasswordMode = 'keychain' | 'session' | 'never';

export interface SshConfig {
  enabled: boolean;
  host: string;
  port: number;
  user: string;
  auth: SshAuth;
  keyPath: string | null;
}

export interface DataSourceConfig {
  host: string;
  port: number;
  database: string;
  user: string;
  sslMode: SslMode;
  ssh: SshConfig | null;
  [key: string]: unknown;
}

export interface DataSource {
  id: string;
  accountId: string;
  name: string;
  config: DataSourceConfig;
  passwordMode: PasswordMode | string;
  sshHostKeyFp: string | null;
  [key: string]: unknown;
}

export interface PromptSecrets {
  password?: string | null;
  sshPassword?: string | null;
  sshPassphrase?: string | null;
  sshKeyInline?: string | null;
}

export interface SessionInfo {
  sessionId: string;
  dsId: string;
  database: string;
  purpose: { kind: 'explorer' | 'mcp' } | { kind: 'console'; consoleId: string };
  state: 'connecting' | 'ready' | 'busy' | 'broken' | 'closed';
}
