// Every database command of the native side as one call with positional
// arguments. An optional argument not given goes out as null, never left out;
// a failure rejects with the command's error text.
import { invoke } from '@/platform/invoke';
import type {
  ApplyChangesRequest,
  ApplyResult,
  ChangePreview,
  CompletionCatalog,
  DataSource,
  DataSourceConfig,
  DbConsole,
  DiagramLayout,
  ExecResult,
  ExtensionInfo,
  FetchCellArgs,
  FetchPage,
  ObjectKind,
  ObjectRef,
  ObjectSummary,
  PromptSecrets,
  QueryHistoryEntry,
  ReadonlyQueryResult,
  SaveConsoleArgs,
  SaveDataSourceArgs,
  SaveLayoutArgs,
  SchemaGraph,
  SchemaInfo,
  SecretKind,
  SessionInfo,
  SessionPurpose,
  TableDetails,
  TablePage,
  TablePageRequest,
  TxMode,
  TxState,
} from './service/types';

const none = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

export interface TestInput {
  /** The caller's account: stored secrets serve only the data sources it owns. */
  accountId: string;
  config: DataSourceConfig;
  dsId: string | null;
  password?: string | null;
  sshPassword?: string | null;
  sshPassphrase?: string | null;
  sshKeyInline?: string | null;
  trustedHostKeyFp?: string | null;
}

export interface SessionOpenInput {
  accountId: string;
  dsId: string;
  database: string | null;
  purpose: SessionPurpose;
  promptSecrets?: PromptSecrets | null;
  trustedHostKeyFp?: string | null;
  /** Settings typed in the editor and not saved: a session of its own on them. */
  config?: DataSourceConfig;
}

/**
 * Typed secrets override the stored ones only when at least one was typed, and
 * only those typed: an empty input is null, so its stored secret is used (an
 * empty text would be taken as the secret itself).
 */
export function secretsOverride(input: Pick<TestInput, 'password' | 'sshPassword' | 'sshPassphrase' | 'sshKeyInline'>): PromptSecrets | null {
  const typed = (v: string | null | undefined) => (typeof v === 'string' && v !== '' ? v : null);
  const s = { password: typed(input.password), sshPassword: typed(input.sshPassword), sshPassphrase: typed(input.sshPassphrase), sshKeyInline: typed(input.sshKeyInline) };
  return Object.values(s).some((v) => v !== null) ? s : null;
}

export const dbService = {
  list: (accountId: string) => (invoke('db_ds_list', { accountId }) as Promise<DataSource[]>),
  get: (id: string, accountId: string) => (invoke('db_ds_get', { id, accountId }) as Promise<DataSource>),
  save: (args: SaveDataSourceArgs) => (invoke('db_ds_save', { args }) as Promise<DataSource>),
  remove: (id: string, accountId: string) => none(invoke('db_ds_delete', { id, accountId })),
  duplicate: (id: string, accountId: string, newName: string) => (invoke('db_ds_duplicate', { id, accountId, newName }) as Promise<DataSource>),
  setSecret: (dsId: string, accountId: string, kind: SecretKind, value: string) => none(invoke('db_ds_set_secret', { dsId, accountId, kind, value })),
  clearSecret: (dsId: string, accountId: string, kind: SecretKind) => none(invoke('db_ds_clear_secret', { dsId, accountId, kind })),
  test: (input: TestInput) =>
    (invoke('db_ds_test', {
      args: {
        config: input.config,
        dsId: input.dsId,
        secretsOverride: secretsOverride(input),
        trustedHostKeyFp: input.trustedHostKeyFp ?? null,
        accountId: input.accountId,
      },
    }) as Promise<{ serverVersion: string; latencyMs: number }>),
  trustHostKey: (dsId: string, accountId: string, fingerprint: string) => none(invoke('db_ds_trust_host_key', { dsId, accountId, fingerprint })),
  forgetHostKey: (dsId: string, accountId: string) => none(invoke('db_ds_forget_host_key', { dsId, accountId })),

  sessionOpen: (input: SessionOpenInput) =>
    (invoke('db_session_open', {
      args: {
        accountId: input.accountId,
        dsId: input.dsId,
        database: input.database,
        purpose: input.purpose,
        promptSecrets: input.promptSecrets ?? null,
        trustedHostKeyFp: input.trustedHostKeyFp ?? null,
        ...(input.config ? { config: input.config } : {}),
      },
    }) as Promise<SessionInfo>),
  sessionClose: (sessionId: string, accountId: string) => none(invoke('db_session_close', { sessionId, accountId })),
  sessionStatusAll: (accountId: string) => (invoke('db_session_status_all', { accountId }) as Promise<SessionInfo[]>),
  closeAll: (accountId: string) => none(invoke('db_close_all', { accountId })),

  /** The names of the server's databases, as texts. */
  listDatabases: (sessionId: string, accountId: string) => (invoke('db_list_databases', { sessionId, accountId }) as Promise<string[]>),
  listSchemas: (sessionId: string, accountId: string) => (invoke('db_list_schemas', { sessionId, accountId }) as Promise<SchemaInfo[]>),
  listExtensions: (sessionId: string, accountId: string) => (invoke('db_list_extensions', { sessionId, accountId }) as Promise<ExtensionInfo[]>),
  listObjects: (sessionId: string, accountId: string, schema: string, kinds: ObjectKind[]) => (invoke('db_list_objects', { sessionId, accountId, schema, kinds }) as Promise<ObjectSummary[]>),
  objectDetails: (sessionId: string, accountId: string, objectRef: ObjectRef) => (invoke('db_object_details', { sessionId, accountId, objectRef }) as Promise<TableDetails>),
  objectDdl: (sessionId: string, accountId: string, objectRef: ObjectRef) => (invoke('db_object_ddl', { sessionId, accountId, objectRef }) as Promise<string>),
  schemaGraph: (sessionId: string, accountId: string, schema: string) => (invoke('db_schema_graph', { sessionId, accountId, schema }) as Promise<SchemaGraph>),
  layoutGet: (accountId: string, dsId: string, database: string, schema: string) => (invoke('db_layout_get', { accountId, dsId, database, schema }) as Promise<DiagramLayout | null>),
  layoutSave: (args: SaveLayoutArgs) => (invoke('db_layout_save', { args }) as Promise<DiagramLayout>),

  execute: (sessionId: string, accountId: string, stmts: string[], opts: Record<string, unknown> | null | undefined, consoleId: string | null) =>
    (invoke('db_execute', { args: { sessionId, accountId, stmts, opts: opts ?? {}, consoleId } }) as Promise<ExecResult[]>),
  fetchMore: (sessionId: string, accountId: string, resultId: string, n: number) => (invoke('db_fetch_more', { sessionId, accountId, resultId, n }) as Promise<FetchPage>),
  closeResult: (sessionId: string, accountId: string, resultId: string) => none(invoke('db_close_result', { sessionId, accountId, resultId })),
  cancel: (sessionId: string, accountId: string) => none(invoke('db_cancel', { sessionId, accountId })),
  txSetMode: (sessionId: string, accountId: string, mode: TxMode) => none(invoke('db_tx_set_mode', { sessionId, accountId, mode })),
  txCommit: (sessionId: string, accountId: string) => none(invoke('db_tx_commit', { sessionId, accountId })),
  txRollback: (sessionId: string, accountId: string) => none(invoke('db_tx_rollback', { sessionId, accountId })),
  txState: (sessionId: string, accountId: string) => (invoke('db_tx_state', { sessionId, accountId }) as Promise<TxState>),
  completionCatalog: (sessionId: string, accountId: string, schemas: string[]) => (invoke('db_completion_catalog', { sessionId, accountId, schemas }) as Promise<CompletionCatalog>),
  setSearchPath: (sessionId: string, accountId: string, schemas: string[]) => none(invoke('db_set_search_path', { sessionId, accountId, schemas })),

  consoleList: (accountId: string, dsId: string | null) => (invoke('db_console_list', { accountId, dsId }) as Promise<DbConsole[]>),
  consoleSave: (args: SaveConsoleArgs) => (invoke('db_console_save', { args }) as Promise<DbConsole>),
  consoleDelete: (id: string, accountId: string) => none(invoke('db_console_delete', { id, accountId })),
  consoleRename: (id: string, accountId: string, name: string) => none(invoke('db_console_rename', { id, accountId, name })),
  historyList: (accountId: string, dsId: string, query?: string | null, limit?: number | null) =>
    (invoke('db_history_list', { accountId, dsId, query: query ?? null, limit: limit ?? null }) as Promise<QueryHistoryEntry[]>),
  historyClear: (accountId: string, dsId: string) => none(invoke('db_history_clear', { accountId, dsId })),

  tablePage: (sessionId: string, accountId: string, request: TablePageRequest) => (invoke('db_table_page', { sessionId, accountId, request }) as Promise<TablePage>),
  tableCount: (sessionId: string, accountId: string, schema: string, table: string, filter?: string | null) =>
    (invoke('db_table_count', { sessionId, accountId, schema, table, filter: filter ?? null }) as Promise<number>),
  previewChanges: (sessionId: string, accountId: string, request: ApplyChangesRequest) => (invoke('db_preview_changes', { sessionId, accountId, request }) as Promise<ChangePreview>),
  applyChanges: (sessionId: string, accountId: string, request: ApplyChangesRequest) => (invoke('db_apply_changes', { sessionId, accountId, request }) as Promise<ApplyResult>),
  /** The whole text of one cell, or null for SQL NULL. */
  fetchCell: (sessionId: string, accountId: string, args: FetchCellArgs) => (invoke('db_fetch_cell', { sessionId, accountId, args }) as Promise<string | null>),
  /** `callKey` names the call for mcpCancel, which stops its statement and no other. */
  mcpQueryReadonly: (input: { accountId: string; dsId: string; database: string | null; sql: string; maxRows: number | null; callKey?: string }) =>
    (invoke('db_mcp_query_readonly', { args: input }) as Promise<ReadonlyQueryResult>),
  mcpCancel: (accountId: string, callKey: string) => none(invoke('db_mcp_cancel', { accountId, callKey })),
};

export type DbService = typeof dbService;
