// The vault kinds as the screens show them, with each outside kind's
// settings and credential fields.

export interface FieldDef {
  key: string;
  label: string;
  required: boolean;
}

export interface KindDef {
  kind: string;
  option: string;
  label: string;
  settings: FieldDef[];
  credential: FieldDef[];
}

const f = (key: string, label: string, required = true): FieldDef => ({ key, label, required });

export const VAULT_KINDS: KindDef[] = [
  { kind: 'local', option: 'Local (encrypted on this device)', label: 'Local', settings: [], credential: [] },
  {
    kind: 'hashicorp',
    option: 'HashiCorp Vault',
    label: 'HashiCorp Vault',
    settings: [f('address', 'Address (https://vault.example.com:8200)'), f('mount', 'Mount (default: secret)', false), f('path', 'Path')],
    credential: [f('token', 'Vault token')],
  },
  {
    kind: 'infisical',
    option: 'Infisical',
    label: 'Infisical',
    settings: [
      f('siteUrl', 'Site URL (https://app.infisical.com)', false),
      f('workspaceId', 'Workspace ID'),
      f('environment', 'Environment (e.g. dev)'),
      f('secretPath', 'Secret path (default: /)', false),
    ],
    credential: [f('token', 'Access token')],
  },
  {
    kind: 'aws',
    option: 'AWS Secrets Manager',
    label: 'AWS Secrets Manager',
    settings: [f('region', 'Region (e.g. us-east-1)')],
    credential: [f('accessKeyId', 'Access key ID'), f('secretAccessKey', 'Secret access key'), f('sessionToken', 'Session token', false)],
  },
  {
    kind: 'azure',
    option: 'Azure Key Vault',
    label: 'Azure Key Vault',
    settings: [f('vaultUri', 'Vault URI (https://my-vault.vault.azure.net)'), f('tenantId', 'Tenant ID')],
    credential: [f('clientId', 'Client ID'), f('clientSecret', 'Client secret')],
  },
];

export const kindDef = (kind: string): KindDef => VAULT_KINDS.find((k) => k.kind === kind) ?? VAULT_KINDS[0];

/** One credential field: its text; several: a JSON object of the filled ones in field order. None when nothing is typed. */
export function composeCredential(kind: string, values: Record<string, string>): string | null {
  const fields = kindDef(kind).credential;
  if (fields.length === 0) return null;
  if (fields.length === 1) return values[fields[0].key] ? values[fields[0].key] : null;
  const out: Record<string, string> = {};
  for (const fd of fields) if (values[fd.key]) out[fd.key] = values[fd.key];
  return Object.keys(out).length ? JSON.stringify(out) : null;
}

export function parseSettings(config: string): Record<string, string> {
  try {
    const v = JSON.parse(config) as unknown;
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, typeof x === 'string' ? x : JSON.stringify(x)]));
  } catch {
    return {};
  }
}

export interface SecretRow {
  id: string;
  key: string;
  value: string;
}

export const newRow = (): SecretRow => ({ id: crypto.randomUUID(), key: '', value: '' });

/** The table always ends with one empty row. */
export function withTrailingRow(rows: SecretRow[]): SecretRow[] {
  const last = rows.at(-1);
  return !last || last.key.trim() !== '' || last.value.trim() !== '' ? [...rows, newRow()] : rows;
}

/** Trimmed, non-empty keys; a later row wins over an earlier one with the same key. */
export function rowsToSecrets(rows: SecretRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) {
    const k = r.key.trim();
    if (k) out[k] = r.value;
  }
  return out;
}

export const maskValue = (v: string) => '•'.repeat(Math.min(v.length, 20));
