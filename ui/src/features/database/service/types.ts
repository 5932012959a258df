// The records the native database commands answer with, as the page sees them.
import type { DataSourceConfig as NativeDataSourceConfig, SshAuth, SshConfig, SslMode } from '@/platform/commands.gen';
import type { CellValue } from '../formats/cellText';

export type SessionState = 'connecting' | 'ready' | 'busy' | 'broken' | 'closed';
export type TxState = 'idle' | 'active' | 'failed';
export type TxMode = 'auto' | 'manual';
export type SessionPurpose = { kind: 'explorer' } | { kind: 'console'; consoleId: string } | { kind: 'mcp' };

export interface SessionInfo {
  sessionId: string;
  dsId: string;
  database: string;
  purpose: SessionPurpose;
  state: SessionState;
}

/** "db://session": every change of a session's state. */
export interface SessionStatus {
  sessionId: string;
  dsId: string;
  database: string;
  state: SessionState;
  error?: string | null;
  txState?: TxState;
}

export interface DbNotice {
  sessionId: string;
  severity: string;
  message: string;
}

export type SecretKind = 'password' | 'ssh_password' | 'ssh_passphrase' | 'ssh_key_inline';
export type PasswordMode = 'keychain' | 'session' | 'never';

/** The connection settings, as the native side stores them. */
export type DataSourceConfig = NativeDataSourceConfig;
export type { SshAuth, SshConfig, SslMode };

export interface DataSource {
  id: string;
  accountId: string;
  name: string;
  folder: string;
  color: string | null;
  config: DataSourceConfig;
  passwordMode: PasswordMode;
  sshHostKeyFp: string | null;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
  hasPassword: boolean;
  hasSshPassword: boolean;
  hasSshPassphrase: boolean;
  hasSshKeyInline: boolean;
}

export interface SaveDataSourceArgs {
  id: string;
  accountId: string;
  name: string;
  folder: string;
  color?: string | null;
  config: DataSourceConfig;
  passwordMode: PasswordMode;
  sortOrder: number;
}

export interface DbConsole {
  id: string;
  dsId: string;
  accountId: string;
  database: string | null;
  searchPath: string | null;
  name: string;
  content: string;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface SaveConsoleArgs {
  id: string;
  dsId: string;
  accountId: string;
  database?: string | null;
  searchPath?: string | null;
  name: string;
  content: string;
}

export interface QueryHistoryEntry {
  id: string;
  dsId: string;
  accountId: string;
  database: string | null;
  consoleId: string | null;
  query: string;
  executedAt: number;
  durationMs: number | null;
  status: 'ok' | 'error' | null;
  rowsAffected: number | null;
  error: string | null;
}

export interface DiagramLayout {
  positions: unknown;
  viewport: unknown;
  hidden: unknown;
  updatedAt: number;
}

export interface SaveLayoutArgs {
  accountId: string;
  dsId: string;
  database: string;
  schema: string;
  positions: unknown;
  viewport: unknown;
  hidden: unknown;
}

export interface DbError {
  sqlstate: string | null;
  message: string;
  detail: string | null;
  hint: string | null;
  position: number | null;
}

export interface ResultColumn {
  name: string;
  typeOid: number;
  typeName: string;
  tableOid: number | null;
  columnAttnum: number | null;
}

export type ExecResult =
  | { kind: 'rows'; resultId: string; columns: ResultColumn[]; rows: CellValue[][]; hasMore: boolean; totalFetched: number; capped: boolean }
  | { kind: 'command'; tag: string; rowsAffected: number | null }
  | { kind: 'error'; error: DbError };

/** The assistant's read-only query: at most the row cap of rows, `truncated` when more existed. */
export interface ReadonlyQueryResult {
  columns: { name: string; typeName: string }[];
  rows: CellValue[][];
  truncated: boolean;
  /** The tag of a statement that returns no rows; null for one that does. */
  commandTag: string | null;
}

export interface FetchPage {
  rows: CellValue[][];
  hasMore: boolean;
  totalFetched: number;
  // The row cap cut the result short (told by the page that reached the cap).
  capped: boolean;
}

export interface PromptSecrets {
  password: string | null;
  sshPassword: string | null;
  sshPassphrase: string | null;
  sshKeyInline: string | null;
}

export type ObjectKind = 'table' | 'view' | 'materialized_view' | 'function' | 'procedure' | 'sequence' | 'type' | 'extension';

export interface ObjectRef {
  schema: string;
  name: string;
  kind: ObjectKind;
  oid: number | null;
}

export interface SchemaInfo {
  name: string;
  isSystem: boolean;
}

export interface ExtensionInfo {
  name: string;
  version: string;
  schema: string;
  oid: number;
}

/** One object of a schema's listing. */
export interface ObjectSummary {
  schema: string;
  name: string;
  kind: ObjectKind;
  oid: number;
  /** Tables only: the planner's estimate, never negative. */
  rowEstimate: number | null;
  comment: string | null;
}

export interface ColumnDetail {
  name: string;
  dataType: string;
  nullable: boolean;
  default: string | null;
  identity: string | null;
  generated: string | null;
  comment: string | null;
  isPrimaryKey: boolean;
  isForeignKey: boolean;
}

export interface KeyConstraintInfo {
  name: string;
  columns: string[];
}

export interface ForeignKeyInfo {
  name: string;
  columns: string[];
  refSchema: string;
  refTable: string;
  refColumns: string[];
  onUpdate: string;
  onDelete: string;
}

export interface IndexInfo {
  name: string;
  definition: string;
  isUnique: boolean;
  isPrimary: boolean;
}

export interface NamedDefinition {
  name: string;
  definition: string;
}

/** The structure of a table, view or materialized view. */
export interface TableDetails {
  columns: ColumnDetail[];
  primaryKey: KeyConstraintInfo | null;
  uniqueConstraints: KeyConstraintInfo[];
  foreignKeys: ForeignKeyInfo[];
  indexes: IndexInfo[];
  triggers: NamedDefinition[];
  checks: NamedDefinition[];
  comment: string | null;
}

export interface CompletionCatalog {
  schemas: string[];
  searchPath: string[];
  relations: { schema: string; name: string; kind: string; columns: { name: string; dataType: string }[] }[];
  functions: { schema?: string; name: string; args: string; returnType: string }[];
  sequences?: unknown[];
  types?: unknown[];
}

/** One column of a table page, with what the editor needs to edit it. */
export interface EditColumn {
  name: string;
  typeOid: number;
  typeName: string;
  formatType: string;
  nullable: boolean;
  castAsText: boolean;
  enumValues: string[] | null;
  /** A default, identity or generated value: a new row without a value gets the server's. */
  hasDefault: boolean;
}

export type RowIdentityKind = 'primary_key' | 'unique_index' | 'none';

/** The columns that name a row for updates and deletes. */
export interface RowIdentity {
  kind: RowIdentityKind;
  columns: string[];
}

export interface TablePageRequest {
  schema: string;
  table: string;
  filter: string | null;
  orderBy: string | null;
  offset: number;
  limit: number;
}

export interface TablePage {
  columns: EditColumn[];
  rows: CellValue[][];
  rowIdentity: RowIdentity;
}

export type EditValue = { kind: 'value'; value: string | null } | { kind: 'default' };
/** A row's identity as the edit commands take it: identity column to its value as text, null for NULL. */
export type RowIdentityValues = Record<string, string | null>;

export type RowChange =
  | { kind: 'delete'; identity: RowIdentityValues }
  | { kind: 'update'; identity: RowIdentityValues; set: Record<string, EditValue> }
  | { kind: 'insert'; values: Record<string, EditValue> };

export interface ApplyChangesRequest {
  schema: string;
  table: string;
  identityColumns: string[];
  changes: RowChange[];
}

export interface ChangePreview {
  statements: string[];
}

export interface ApplyResult {
  ok: boolean;
  returnedRows: CellValue[][];
  error: { changeIndex: number; error: DbError } | null;
}

export interface FetchCellArgs {
  schema: string;
  table: string;
  identity: RowIdentityValues;
  identityColumns: string[];
  column: string;
}

export type DiagramTableKind = 'table' | 'view' | 'matview' | 'partitioned';

export interface DiagramColumn {
  name: string;
  dataType: string;
  nullable: boolean;
  isPrimaryKey: boolean;
  isForeignKey: boolean;
}

export interface DiagramTable {
  oid: number;
  schema: string;
  name: string;
  kind: DiagramTableKind;
  columns: DiagramColumn[];
  comment: string | null;
}

export interface DiagramEdge {
  name: string;
  fromTable: number;
  fromColumns: string[];
  toTable: { oid: number; schema: string; name: string };
  toColumns: string[];
  onDelete: string;
  onUpdate: string;
}

/** The relations of one schema with their columns and foreign keys. */
export interface SchemaGraph {
  tables: DiagramTable[];
  foreignKeys: DiagramEdge[];
}
