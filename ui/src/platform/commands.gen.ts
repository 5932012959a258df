// Generated from src/commands/commands.txt by the native build: do not edit.
// Refresh with `cmake --build build --target update_commands_ts`.

export type TxMode = 'auto' | 'manual';
export type SecretKind = 'password' | 'ssh_password' | 'ssh_passphrase' | 'ssh_key_inline';
export type SslMode = 'disable' | 'prefer' | 'require' | 'verify-ca' | 'verify-full';
export type SshAuth = 'password' | 'key_file' | 'key_inline' | 'agent';
export type CookieRecord = { id: string; domain: string; name: string; value: string; path: string; secure: boolean; http_only: boolean; same_site: string | null; expires_at: number | null; created_at: number };
export type LocalDataSummary = { workspaces: number; vaults: number; dataSources: number };
export type ReassignResult = { workspaces: number; vaultsRekeyed: number; vaultsFailed: string[]; dataSourceSshKeysFailed: string[]; oauth2TokensRekeyed: number; oauth2TokensFailed: string[] };
export type HistoryHeader = { id: string; history_id: string; key: string; value: string };
export type HistoryEntry = { id: string; workspace_id: string | null; protocol: string; method: string; url: string; body: string | null; status: number | null; response_body: string | null; elapsed_ms: number | null; response_size: number | null; error: string | null; created_at: number; request_headers: HistoryHeader[]; response_headers: HistoryHeader[] };
export type SavedResponseHeader = { id: string; response_id: string; key: string; value: string };
export type SavedResponseTest = { id: string; response_id: string; name: string; passed: boolean; error: string | null };
export type SavedResponseCookie = { id: string; response_id: string; value: string };
export type SavedResponse = { id: string; request_id: string; status: number; body: string | null; elapsed_ms: number; size: number; saved_at: number; headers: SavedResponseHeader[]; test_results: SavedResponseTest[]; cookies: SavedResponseCookie[] };
export type RequestSnapshot = { id: string; requestId: string; workspaceId: string | null; name: string; method: string; url: string; status: number; data?: string; createdAt: number };
export type TestRunSummary = { id: string; workspaceId: string; kind: string; targetNodeId: string | null; environmentId: string | null; startedAt: number; finishedAt: number | null; status: string; totals: string | null; reportPath: string | null };
export type TestRun = { id: string; workspaceId: string; kind: string; targetNodeId: string | null; environmentId: string | null; startedAt: number; finishedAt: number | null; status: string; totals: string | null; results: string | null; config: string | null; reportPath: string | null };
export type VaultMeta = { id: string; workspaceId: string; name: string; kind: string; config: string; sortOrder: number; createdAt: number; updatedAt: number };
export type OAuth2Profile = { id: string; workspace_id: string | null; name: string; grant_type: string; auth_url: string; token_url: string | null; refresh_token_url: string | null; client_id: string; client_secret: string | null; redirect_uri: string; scope: string | null; state: string | null; client_auth: string; header_prefix: string; username: string | null; password: string | null; auth_request_params: string | null; token_request_params: string | null; refresh_request_params: string | null; use_browser: boolean; created_at: number; updated_at: number; share_secrets: boolean };
export type OAuth2TokenRow = { profile_id: string; access_token: string; refresh_token: string | null; token_type: string | null; scope: string | null; id_token: string | null; expires_at: number | null; obtained_at: number };
export type AppAuthConfig = { auth_url: string; client_id: string; redirect_uri: string; scope: string; deep_link_scheme: string; deep_link_auth_callback_path: string };
export type TokenResponse = { access_token: string; token_type: string | null; expires_in: number | null; refresh_token: string | null; refresh_token_expires_in: number | null; scope: string | null; id_token: string | null };
export type SaveEnvVariableArgs = { id?: string | null; key: string; value: string; secret?: boolean | null; enabled?: boolean | null; sortOrder: number };
export type HeaderArgs = { key: string; value: string };
export type SaveWorkspaceArgs = { id: string; name: string; description?: string | null; visibility: string; teamId?: string | null; accountId?: string | null; settings?: string | null };
export type SaveItemArgs = { id: string; workspaceId: string; parentId?: string | null; kind: string; name: string; sortOrder: number; data?: unknown };
export type SaveEnvironmentArgs = { id: string; workspaceId?: string | null; name: string; isGlobal?: boolean | null; sortOrder?: number | null; variables?: SaveEnvVariableArgs[] | null };
export type HttpRequestOptions = { verifySsl?: boolean; timeoutMs?: number | null; proxy?: string | null; requestId?: string | null; accountId?: string | null; httpVersion?: string | null; followRedirects?: boolean; followOriginalMethod?: boolean; followAuthHeader?: boolean; removeRefererOnRedirect?: boolean; maxRedirects?: number; disableCookieJar?: boolean; tlsDisabledProtocols?: string[]; bodyBase64?: boolean; sameOriginRedirects?: boolean };
export type FormDataPart = { key: string; type: string; value?: string | null; filePath?: string | null };
export type HttpResponse = { status: number; headers: Record<string, string>; setCookieHeaders?: string[]; body: string; isBase64: boolean; elapsedMs: number; size: number };
export type AddHistoryArgs = { id?: string | null; workspaceId: string; protocol?: string | null; method: string; url: string; body?: string | null; status?: number | null; responseBody?: string | null; elapsedMs?: number | null; responseSize?: number | null; error?: string | null; requestHeaders?: HeaderArgs[] | null; responseHeaders?: HeaderArgs[] | null };
export type SaveResponseTestArgs = { name: string; passed: boolean; error?: string | null };
export type SaveResponseArgs = { requestId: string; status: number; body?: string | null; elapsed_ms: number; size: number; headers?: HeaderArgs[] | null; test_results?: SaveResponseTestArgs[] | null; cookies?: string[] | null };
export type SaveSnapshotArgs = { requestId: string; workspaceId?: string | null; name: string; method: string; url: string; status: number; data: string };
export type SaveTestRunArgs = { workspaceId: string; accountId?: string | null; kind: string; targetNodeId?: string | null; environmentId?: string | null; startedAt: number; finishedAt?: number | null; status: string; totals?: string | null; results?: string | null; config?: string | null; reportPath?: string | null };
export type ExtraParam = { key: string; value: string; sendIn?: string; enabled?: boolean | null };
export type AuthorizeArgs = { authUrl: string; clientId: string; redirectUri: string; scope?: string | null; state?: string | null; pkce?: boolean; responseType?: string; useBrowser?: boolean; extraParams?: ExtraParam[] };
export type ExchangeCodeArgs = { tokenUrl: string; code: string; redirectUri: string; codeVerifier?: string | null; clientId: string; clientSecret?: string | null; clientAuth?: string; extraParams?: ExtraParam[] };
export type FetchTokenArgs = { tokenUrl: string; grantType: string; scope?: string | null; username?: string | null; password?: string | null; clientId: string; clientSecret?: string | null; clientAuth?: string; extraParams?: ExtraParam[] };
export type RefreshTokenArgs = { tokenUrl: string; refreshToken: string; clientId: string; clientSecret?: string | null; clientAuth?: string; extraParams?: ExtraParam[] };
export type SaveTokensArgs = { profileId: string; accessToken: string; refreshToken?: string | null; tokenType?: string | null; scope?: string | null; idToken?: string | null; expiresAt?: number | null; obtainedAt: number };
export type SaveOAuth2ProfileArgs = { id: string; workspaceId?: string | null; name: string; grantType: string; authUrl: string; tokenUrl?: string | null; refreshTokenUrl?: string | null; clientId: string; clientSecret?: string | null; redirectUri: string; scope?: string | null; state?: string | null; clientAuth: string; headerPrefix: string; username?: string | null; password?: string | null; authRequestParams?: string | null; tokenRequestParams?: string | null; refreshRequestParams?: string | null; useBrowser: boolean; shareSecrets?: boolean };
export type SaveMockArgs = { id: string; workspaceId?: string | null; name: string; description: string; sourceCollectionId?: string | null; preferredPort: number; defaultScenarioId?: string | null; config: string; sortOrder: number };
export type SaveMockScenarioArgs = { id: string; mockId: string; workspaceId?: string | null; name: string; script: string; examples: string; sortOrder: number };
export type SaveTunnelArgs = { id: string; accountId: string; name: string; localHost: string; localPort: number; requestedSubdomain: string; sortOrder: number };
export type ReplayRequest = { method: string; path: string; headers: Record<string, string[]>; body?: string | null };
export type ToolSpec = { name: string; description?: string | null; inputSchema?: unknown; readOnly?: boolean; destructive?: boolean; idempotent?: boolean; timeoutMs?: number | null };
export type ResourceSpec = { uri: string; name: string; description?: string | null; mimeType?: string | null };
export type ResourceTemplateSpec = { uriTemplate: string; name: string; description?: string | null; mimeType?: string | null };
export type PromptArgSpec = { name: string; description?: string | null; required?: boolean | null };
export type PromptSpec = { name: string; description?: string | null; arguments?: PromptArgSpec[] | null };
export type Registration = { tools?: ToolSpec[] | null; resources?: ResourceSpec[] | null; resourceTemplates?: ResourceTemplateSpec[] | null; prompts?: PromptSpec[] | null; instructions?: string | null };
export type LoadTestConfig = { url: string; method?: string | null; headers?: [string, string][]; body?: string | null; users?: number | null; requests?: number | null; durationSecs?: number | null; rampUpSecs?: number | null; rate?: number | null; timeoutSecs?: number | null; insecure?: boolean; http2?: boolean; auth?: boolean; scenario?: string | null; startUsers?: number | null; step?: number | null; stepDurationSecs?: number | null; failRate?: number | null; sloLatencyMs?: number | null; spikeUsers?: number | null; spikeDurationSecs?: number | null; verify?: boolean; outPath: string; planJson?: string | null; planVars?: [string, string][] | null };
export type ObjectKind = string;
export type ObjectRef = { schema: string; name: string; kind: ObjectKind; oid?: number | null };
export type SshConfig = { enabled: boolean; host: string; port: number; user: string; auth: SshAuth; keyPath?: string | null };
export type DataSourceConfig = { host: string; port: number; database: string; user: string; sslMode: SslMode; caCertPath?: string | null; clientCertPath?: string | null; clientKeyPath?: string | null; ssh?: SshConfig | null; readOnly: boolean; connectTimeoutSec: number; statementTimeoutMs?: number | null; options?: string | null; mcpAccess?: boolean; visibleDatabases?: string[] | null; visibleSchemas?: Record<string, string[] | null>; showSystemSchemas?: boolean };
export type ConnectSecrets = { password?: string | null; sshPassword?: string | null; sshPassphrase?: string | null; sshKeyInline?: string | null };
export type SessionPurpose = { kind: 'explorer' | 'mcp' } | { kind: 'console'; consoleId: string };
export type SaveDataSourceArgs = { id: string; accountId: string; name: string; folder: string; color?: string | null; config: DataSourceConfig; passwordMode: string; sortOrder: number };
export type TestDataSourceArgs = { config: DataSourceConfig; dsId?: string | null; secretsOverride?: ConnectSecrets | null; trustedHostKeyFp?: string | null; accountId: string };
export type OpenSessionArgs = { accountId: string; dsId: string; database?: string | null; purpose: SessionPurpose; promptSecrets?: ConnectSecrets | null; trustedHostKeyFp?: string | null; config?: DataSourceConfig | null };
export type ExecOptions = { pageSize?: number; maxRows?: number; timeoutMs?: number | null; textMode?: boolean };
export type ExecuteArgs = { sessionId: string; accountId: string; stmts: string[]; opts?: ExecOptions; consoleId?: string | null };
export type TablePageRequest = { schema: string; table: string; filter?: string | null; orderBy?: string | null; offset?: number; limit?: number };
export type FetchCellArgs = { schema: string; table: string; identity: Record<string, string | null>; identityColumns: string[]; column: string };
export type EditValue = { kind: 'value'; value?: string | null } | { kind: 'default' };
export type RowChange = { kind: 'update'; identity: Record<string, string | null>; set: Record<string, EditValue> } | { kind: 'insert'; values: Record<string, EditValue> } | { kind: 'delete'; identity: Record<string, string | null> };
export type ApplyChangesRequest = { schema: string; table: string; identityColumns: string[]; changes: RowChange[] };
export type McpQueryReadonlyArgs = { accountId: string; dsId: string; database?: string | null; sql: string; maxRows?: number | null; callKey?: string | null };
export type SaveConsoleArgs = { id: string; dsId: string; accountId: string; database?: string | null; searchPath?: string | null; name: string; content: string };
export type SaveLayoutArgs = { accountId: string; dsId: string; database: string; schema: string; positions: unknown; viewport: unknown; hidden: unknown };
export type PublishedEntityArg = { entityType: string; entityId: string; version: number };
export type ChangeEntryArg = { seq: number; entityType: string; entityId: string; action: string; payload?: unknown; actorId?: string | null; actorName?: string | null; updatedAt?: string | null };
export type DraftEntryArg = { entityType: string; entityId: string; action: string; payload?: unknown; baseVersion: number; changedAt: string };
export type ServerConflictArg = { entityType: string; entityId: string; action?: string | null; reason: string; serverPayload?: unknown; serverVersion?: number | null; serverUpdatedBy?: string | null; serverUpdatedByName?: string | null; serverUpdatedAt?: string | null };
export type ItemPayload = { id: string; parentId?: string | null; kind: string; name: string; sortOrder: number; data?: unknown; version?: number | null };
export type EnvironmentVarPayload = { key: string; value: string; secret?: boolean; enabled?: boolean; sortOrder: number };
export type EnvironmentPayload = { id: string; name: string; isGlobal: boolean; sortOrder: number; variables?: EnvironmentVarPayload[]; version?: number | null };
export type SnapshotPayload = { id: string; requestId: string; name: string; method: string; url: string; status: number; data: string; createdAt: number; version?: number | null };
export type OAuth2ProfilePayload = { id: string; name: string; grantType?: string | null; authUrl: string; tokenUrl?: string | null; refreshTokenUrl?: string | null; clientId: string; clientSecret?: string | null; redirectUri: string; scope?: string | null; state?: string | null; clientAuth?: string | null; headerPrefix?: string | null; username?: string | null; password?: string | null; authRequestParams?: string | null; tokenRequestParams?: string | null; refreshRequestParams?: string | null; useBrowser?: boolean | null; version?: number | null };
export type VaultPayload = { id: string; name: string; kind: string; config: string; data?: string | null; sortOrder: number; version?: number | null };
export type MockPayload = { id: string; sourceCollectionId?: string | null; name: string; description?: string; preferredPort: number; defaultScenarioId?: string | null; config?: string; sortOrder: number; version?: number | null };
export type MockScenarioPayload = { id: string; mockId: string; name: string; script?: string; examples?: string; sortOrder: number; version?: number | null };
export type WorkspacePayload = { workspaceId?: string | null; version?: number | null; versionVector?: Record<string, number> | null; baseVersionVector?: Record<string, number> | null; items?: ItemPayload[]; snapshots?: SnapshotPayload[]; environments?: EnvironmentPayload[]; oauth2Profiles?: OAuth2ProfilePayload[]; vaults?: VaultPayload[]; mocks?: MockPayload[]; mockScenarios?: MockScenarioPayload[]; settings?: Record<string, unknown> };
export type CredentialStoreInfo = { ownStore: boolean; folder?: string; reason?: string };
export type AppDiagnostics = { os: string; arch: string; appVersion: string; webviewVersion: string; logPath: string | null };
export type CrashReport = { kind: 'panic' | 'unclean_exit'; occurredAt: string; summary: string; location: string; lastStage: string; thread: string; previousExitUnclean: boolean };
export type McpStatus = { status: 'running' | 'error' | 'stopped'; port: number | null; requestedPort: number; enabled: boolean; allowDeletes: boolean; registeredTools: number; message: string | null; url: string | null };
export type LoadTestStatus = { status: string; message: string | null };
export type SyncStateRow = { entityType: string; entityId: string; publishedVersion: number };
export type TunnelStatus = { status: 'connecting' | 'reconnecting' | 'online' | 'error' | 'stopped'; publicUrl: string | null; subdomain: string | null; message: string | null; onlineSince: number; requests: number; failed: number; bytesIn: number; bytesOut: number; wsOpened: number; wsActive: number };
export type TunnelRecord = { id: string; accountId: string; name: string; localHost: string; localPort: number; requestedSubdomain: string; subdomain: string; publicUrl: string; sortOrder: number; createdAt: number; updatedAt: number };
export type TunnelRequestRecord = { id: number; replayId: string | null; replayed: boolean; startedAt: number; durationMs: number; method: string; path: string; query: string; clientIp: string | null; requestHeaders: Record<string, string[]>; requestBody: string; requestBodyTruncated: boolean; requestBodyBinary: boolean; bytesIn: number; status: number; responseHeaders: Record<string, string[]>; responseBody: string; responseBodyTruncated: boolean; responseBodyBinary: boolean; bytesOut: number; error: string | null };
export type RequestBodies = { requestBody: string; responseBody: string };

/** The arguments of every command, by its JSON keys. */
export interface CommandArgs {
  take_launch_deep_link: Record<string, never>;
  app_is_packaged: Record<string, never>;
  read_text_file: { path: string };
  write_text_file: { path: string; contents: string };
  debug_log: { msg: string };
  frontend_ready: Record<string, never>;
  get_settings: { key: string };
  set_settings: { key: string; value: string };
  save_window_size: { width: number; height: number; maximized?: boolean | null };
  app_diagnostics: Record<string, never>;
  crash_report_pending: Record<string, never>;
  crash_report_discard: Record<string, never>;
  startup_notices: Record<string, never>;
  crash_report_read_log_tail: { maxBytes?: number | null };
  crash_report_reveal_log: Record<string, never>;
  crash_report_test_panic: Record<string, never>;
  update_check: Record<string, never>;
  update_download: { version: string };
  update_install: { version: string };
  update_cleanup: Record<string, never>;
  dedupe_workspaces: Record<string, never>;
  delete_account_data: { accountId: string };
  delete_environment: { id: string };
  delete_item: { id: string };
  delete_item_subtree: { id: string };
  delete_workspace: { id: string };
  duplicate_item: { id: string; newId: string; newParentId?: string | null; name: string };
  get_item: { id: string };
  load_environments: { workspaceId: string };
  load_item_tree: { workspaceId: string };
  load_items: { workspaceId: string };
  load_workspaces: { accountId?: string | null };
  local_data_summary: Record<string, never>;
  reassign_account_data: { from?: string | null; to: string };
  save_environment: { args: SaveEnvironmentArgs };
  save_item: { args: SaveItemArgs };
  save_items: { args: SaveItemArgs[] };
  save_workspace: { args: SaveWorkspaceArgs };
  cancel_http_request: { requestId: string };
  cookie_header_for_url: { url: string; accountId?: string | null };
  delete_cookie: { domain: string; name: string; path: string; accountId?: string | null };
  get_cookie_allowed_domains: { accountId?: string | null };
  get_cookies: { domain?: string | null; accountId?: string | null };
  http_request: { method: string; url: string; headers?: Record<string, string> | null; body?: string | null; formData?: FormDataPart[] | null; options?: HttpRequestOptions | null };
  set_cookie_allowed_domains: { domains: string[]; accountId?: string | null };
  update_cookie: { domain: string; name: string; path: string; value: string; expiresAt?: number | null; accountId?: string | null };
  allow_file_reads: { paths: string[] };
  add_history: { args: AddHistoryArgs };
  clear_history: { workspaceId: string };
  delete_history: { id: string };
  delete_snapshot: { id: string };
  delete_test_run: { id: string; accountId?: string | null };
  delete_vault: { id: string; accountId?: string | null };
  get_snapshot: { id: string };
  get_test_run: { id: string; accountId?: string | null };
  list_snapshots: { requestId: string };
  list_test_runs: { workspaceId: string; accountId?: string | null; targetNodeId?: string | null; limit?: number | null };
  list_workspace_snapshots: { workspaceId: string };
  load_history: { workspaceId: string; limit?: number | null };
  load_responses: { requestId: string };
  load_vaults: { workspaceId: string; accountId?: string | null };
  rekey_test_runs: { workspaceId: string; accountId?: string | null; fromTargetNodeId: string; toTargetNodeId: string };
  save_response: { args: SaveResponseArgs };
  save_snapshot: { args: SaveSnapshotArgs };
  save_test_run: { args: SaveTestRunArgs };
  save_vault: { vault: VaultMeta; accountId?: string | null };
  vault_delete_credential: { vaultId: string; accountId?: string | null };
  vault_export_key: { accountId?: string | null };
  vault_get_credential: { vaultId: string; accountId?: string | null };
  vault_get_secrets: { accountId?: string | null; vaultId: string };
  vault_has_key: { accountId?: string | null };
  vault_import_key: { accountId?: string | null; b64: string; confirm?: boolean | null };
  vault_save_secrets: { accountId?: string | null; vaultId: string; secrets: Record<string, string> };
  vault_set_credential: { vaultId: string; credentialJson: string; accountId?: string | null };
  delete_oauth2_profile: { id: string };
  get_app_auth_config: Record<string, never>;
  app_auth_endpoints: Record<string, never>;
  app_auth_save_tokens: { accountId: string; accessToken: string; refreshToken?: string | null };
  app_auth_load_tokens: { accountId: string };
  app_auth_move_tokens: { from: string; to: string };
  app_auth_delete_tokens: { accountId: string };
  credential_store_info: Record<string, never>;
  load_oauth2_profiles: { workspaceId: string };
  oauth2_authorize: { args: AuthorizeArgs; waitId?: string | null };
  oauth2_cancel_authorize: { waitId: string };
  oauth2_clear_tokens: { profileId: string };
  oauth2_exchange_code: { args: ExchangeCodeArgs };
  oauth2_fetch_token: { args: FetchTokenArgs };
  oauth2_get_tokens: { workspaceId: string };
  oauth2_refresh_token: { args: RefreshTokenArgs };
  oauth2_save_tokens: { args: SaveTokensArgs };
  refresh_app_token: { refreshToken: string; accountId?: string | null };
  save_oauth2_profile: { args: SaveOAuth2ProfileArgs };
  changelog_bootstrap: { workspaceId: string };
  changelog_discard: { workspaceId: string; entityType: string; entityId: string };
  changelog_list: { workspaceId: string };
  changelog_mark_published: { workspaceId: string; entities: PublishedEntityArg[]; uptoRowId: number };
  changelog_mark_published_deleted: { workspaceId: string; entityType: string; entityId: string; uptoRowId?: number | null };
  changelog_mark_pushed: { ids: number[] };
  changelog_max_pushed_row_id: { workspaceId: string };
  changelog_pending_discards: { workspaceId: string };
  changelog_rebase: { workspaceId: string; entityType: string; entityId: string };
  changelog_unpublished: { workspaceId: string };
  changelog_unpushed: { workspaceId: string };
  changelog_unpushed_keys: { workspaceId: string };
  sync_adopt_server: { workspaceId: string; entityType: string; entityId: string; serverPayload?: unknown | null; deleted: boolean };
  sync_apply_author_drafts: { workspaceId: string; drafts: DraftEntryArg[] };
  sync_apply_published: { workspaceId: string; changes: ChangeEntryArg[]; myUserId: string };
  sync_conflict_info: { workspaceId: string; entityType: string; entityId: string; myUserId: string };
  sync_conflicts_list: { workspaceId: string; myUserId: string };
  sync_import_snapshot: { workspaceId: string; snapshot: WorkspacePayload };
  sync_record_server_conflicts: { workspaceId: string; conflicts: ServerConflictArg[]; myUserId: string };
  sync_seed_workspace_state: { workspaceId: string; version: number };
  sync_state_list: { workspaceId: string };
  db_apply_changes: { sessionId: string; accountId: string; request: ApplyChangesRequest };
  db_cancel: { sessionId: string; accountId: string };
  db_close_all: { accountId: string };
  db_close_result: { sessionId: string; accountId: string; resultId: string };
  db_completion_catalog: { sessionId: string; accountId: string; schemas: string[] };
  db_console_delete: { id: string; accountId: string };
  db_console_list: { accountId: string; dsId?: string | null };
  db_console_rename: { id: string; accountId: string; name: string };
  db_console_save: { args: SaveConsoleArgs };
  db_ds_clear_secret: { dsId: string; accountId: string; kind: SecretKind };
  db_ds_delete: { id: string; accountId: string };
  db_ds_duplicate: { id: string; accountId: string; newName: string };
  db_ds_forget_host_key: { dsId: string; accountId: string };
  db_ds_get: { id: string; accountId: string };
  db_ds_list: { accountId: string };
  db_ds_save: { args: SaveDataSourceArgs };
  db_ds_set_secret: { dsId: string; accountId: string; kind: SecretKind; value: string };
  db_ds_test: { args: TestDataSourceArgs };
  db_ds_trust_host_key: { dsId: string; accountId: string; fingerprint: string };
  db_execute: { args: ExecuteArgs };
  db_fetch_cell: { sessionId: string; accountId: string; args: FetchCellArgs };
  db_fetch_more: { sessionId: string; accountId: string; resultId: string; n: number };
  db_history_clear: { accountId: string; dsId: string };
  db_history_list: { accountId: string; dsId: string; query?: string | null; limit?: number | null };
  db_layout_get: { accountId: string; dsId: string; database: string; schema: string };
  db_layout_save: { args: SaveLayoutArgs };
  db_list_databases: { sessionId: string; accountId: string };
  db_list_extensions: { sessionId: string; accountId: string };
  db_list_objects: { sessionId: string; accountId: string; schema: string; kinds: ObjectKind[] };
  db_list_schemas: { sessionId: string; accountId: string };
  db_object_ddl: { sessionId: string; accountId: string; objectRef: ObjectRef };
  db_object_details: { sessionId: string; accountId: string; objectRef: ObjectRef };
  db_preview_changes: { sessionId: string; accountId: string; request: ApplyChangesRequest };
  db_schema_graph: { sessionId: string; accountId: string; schema: string };
  db_session_close: { sessionId: string; accountId: string };
  db_session_open: { args: OpenSessionArgs };
  db_session_status_all: { accountId: string };
  db_set_search_path: { sessionId: string; accountId: string; schemas: string[] };
  db_table_count: { sessionId: string; accountId: string; schema: string; table: string; filter?: string | null };
  db_table_page: { sessionId: string; accountId: string; request: TablePageRequest };
  db_tx_commit: { sessionId: string; accountId: string };
  db_tx_rollback: { sessionId: string; accountId: string };
  db_tx_set_mode: { sessionId: string; accountId: string; mode: TxMode };
  db_tx_state: { sessionId: string; accountId: string };
  db_mcp_cancel: { accountId: string; callKey: string };
  db_mcp_query_readonly: { args: McpQueryReadonlyArgs };
  mcp_add_to_claude_code: { scope: string };
  mcp_call_result: { callId: string; ok: boolean; result?: unknown | null; error?: string | null };
  mcp_call_started: { callId: string; hostId: string };
  mcp_get_token: Record<string, never>;
  mcp_host_ready: { hostId: string };
  mcp_regenerate_token: Record<string, never>;
  mcp_register_tools: { registration: Registration; hostId?: string | null };
  mcp_release_host: { hostId: string };
  mcp_remove_from_claude_code: { scope: string };
  mcp_return_call: { callId: string; hostId: string };
  mcp_start: Record<string, never>;
  mcp_status: Record<string, never>;
  mcp_stop: Record<string, never>;
  tunnel_clear_requests: { key: string; accountId: string };
  tunnel_delete: { id: string; accountId: string };
  tunnel_get_status: { id: string; accountId: string };
  tunnel_list: { accountId: string };
  tunnel_replay: { id: string; accountId: string; request: ReplayRequest };
  tunnel_request_bodies: { key: string; id: number; accountId: string };
  tunnel_requests: { key: string; accountId: string };
  tunnel_save: { args: SaveTunnelArgs };
  tunnel_set_token: { id: string; accountId: string; accessToken: string };
  tunnel_start: { id: string; accountId: string; accessToken: string };
  tunnel_status_all: { accountId: string };
  tunnel_stop: { id: string; accountId: string };
  tunnel_watch_traffic: { watching: boolean };
  clear_mock_state: { id: string; session?: string | null };
  delete_mock: { id: string };
  delete_mock_scenario: { id: string };
  get_load_test_status: { runId: string };
  get_mock_runtime: { id: string };
  get_mock_share: { mockId: string };
  get_mock_state: { id: string };
  load_mock_scenarios: { mockId: string };
  load_mocks: { workspaceId: string };
  load_test_open_report: { path: string };
  reload_mock: { id: string };
  restart_mock: { id: string };
  save_mock: { args: SaveMockArgs };
  save_mock_scenario: { args: SaveMockScenarioArgs };
  set_mock_config: { id: string; config: string };
  share_mock_set_token: { mockId: string; accessToken: string };
  share_mock_start: { mockId: string; subdomain?: string | null; accessToken: string; localPort: number };
  share_mock_stop: { mockId: string };
  start_load_test: { config: LoadTestConfig; accessToken?: string | null; serverUrl?: string | null };
  start_mock: { id: string; variables?: Record<string, string> | null };
  stop_load_test: { runId: string };
  stop_mock: { id: string };
}

/** What each command answers. */
export interface CommandAnswers {
  take_launch_deep_link: string[] | null;
  app_is_packaged: boolean;
  read_text_file: string;
  write_text_file: null;
  debug_log: null;
  frontend_ready: null;
  get_settings: string | null;
  set_settings: null;
  save_window_size: null;
  app_diagnostics: AppDiagnostics;
  crash_report_pending: CrashReport | null;
  crash_report_discard: null;
  startup_notices: string[];
  crash_report_read_log_tail: string;
  crash_report_reveal_log: null;
  crash_report_test_panic: null;
  update_check: unknown;
  update_download: unknown;
  update_install: unknown;
  update_cleanup: unknown;
  dedupe_workspaces: string[];
  delete_account_data: unknown;
  delete_environment: null;
  delete_item: null;
  delete_item_subtree: null;
  delete_workspace: null;
  duplicate_item: null;
  get_item: unknown;
  load_environments: unknown;
  load_item_tree: unknown;
  load_items: unknown;
  load_workspaces: unknown;
  local_data_summary: LocalDataSummary;
  reassign_account_data: ReassignResult;
  save_environment: null;
  save_item: null;
  save_items: null;
  save_workspace: null;
  cancel_http_request: null;
  cookie_header_for_url: string;
  delete_cookie: null;
  get_cookie_allowed_domains: string[];
  get_cookies: CookieRecord[];
  http_request: HttpResponse;
  set_cookie_allowed_domains: null;
  update_cookie: null;
  allow_file_reads: null;
  add_history: string;
  clear_history: null;
  delete_history: null;
  delete_snapshot: null;
  delete_test_run: null;
  delete_vault: null;
  get_snapshot: RequestSnapshot | null;
  get_test_run: TestRun | null;
  list_snapshots: RequestSnapshot[];
  list_test_runs: TestRunSummary[];
  list_workspace_snapshots: RequestSnapshot[];
  load_history: HistoryEntry[];
  load_responses: SavedResponse[];
  load_vaults: VaultMeta[];
  rekey_test_runs: number;
  save_response: string;
  save_snapshot: string;
  save_test_run: string;
  save_vault: null;
  vault_delete_credential: null;
  vault_export_key: string;
  vault_get_credential: string | null;
  vault_get_secrets: Record<string, string>;
  vault_has_key: boolean;
  vault_import_key: null;
  vault_save_secrets: null;
  vault_set_credential: null;
  delete_oauth2_profile: unknown;
  get_app_auth_config: AppAuthConfig;
  app_auth_endpoints: unknown;
  app_auth_save_tokens: null;
  app_auth_load_tokens: unknown;
  app_auth_move_tokens: boolean;
  app_auth_delete_tokens: null;
  credential_store_info: CredentialStoreInfo;
  load_oauth2_profiles: OAuth2Profile[];
  oauth2_authorize: unknown;
  oauth2_cancel_authorize: null;
  oauth2_clear_tokens: unknown;
  oauth2_exchange_code: unknown;
  oauth2_fetch_token: unknown;
  oauth2_get_tokens: OAuth2TokenRow[];
  oauth2_refresh_token: unknown;
  oauth2_save_tokens: unknown;
  refresh_app_token: TokenResponse;
  save_oauth2_profile: unknown;
  changelog_bootstrap: unknown;
  changelog_discard: unknown;
  changelog_list: unknown;
  changelog_mark_published: unknown;
  changelog_mark_published_deleted: unknown;
  changelog_mark_pushed: unknown;
  changelog_max_pushed_row_id: unknown;
  changelog_pending_discards: unknown;
  changelog_rebase: unknown;
  changelog_unpublished: unknown;
  changelog_unpushed: unknown;
  changelog_unpushed_keys: unknown;
  sync_adopt_server: unknown;
  sync_apply_author_drafts: unknown;
  sync_apply_published: unknown;
  sync_conflict_info: unknown;
  sync_conflicts_list: unknown;
  sync_import_snapshot: unknown;
  sync_record_server_conflicts: unknown;
  sync_seed_workspace_state: null;
  sync_state_list: SyncStateRow[];
  db_apply_changes: unknown;
  db_cancel: unknown;
  db_close_all: unknown;
  db_close_result: unknown;
  db_completion_catalog: unknown;
  db_console_delete: unknown;
  db_console_list: unknown;
  db_console_rename: unknown;
  db_console_save: unknown;
  db_ds_clear_secret: unknown;
  db_ds_delete: unknown;
  db_ds_duplicate: unknown;
  db_ds_forget_host_key: unknown;
  db_ds_get: unknown;
  db_ds_list: unknown;
  db_ds_save: unknown;
  db_ds_set_secret: unknown;
  db_ds_test: unknown;
  db_ds_trust_host_key: unknown;
  db_execute: unknown;
  db_fetch_cell: unknown;
  db_fetch_more: unknown;
  db_history_clear: unknown;
  db_history_list: unknown;
  db_layout_get: unknown;
  db_layout_save: unknown;
  db_list_databases: unknown;
  db_list_extensions: unknown;
  db_list_objects: unknown;
  db_list_schemas: unknown;
  db_object_ddl: unknown;
  db_object_details: unknown;
  db_preview_changes: unknown;
  db_schema_graph: unknown;
  db_session_close: unknown;
  db_session_open: unknown;
  db_session_status_all: unknown;
  db_set_search_path: unknown;
  db_table_count: unknown;
  db_table_page: unknown;
  db_tx_commit: unknown;
  db_tx_rollback: unknown;
  db_tx_set_mode: unknown;
  db_tx_state: unknown;
  db_mcp_cancel: null;
  db_mcp_query_readonly: unknown;
  mcp_add_to_claude_code: string;
  mcp_call_result: null;
  mcp_call_started: null;
  mcp_get_token: string;
  mcp_host_ready: null;
  mcp_regenerate_token: string;
  mcp_register_tools: null;
  mcp_release_host: null;
  mcp_remove_from_claude_code: string;
  mcp_return_call: null;
  mcp_start: McpStatus;
  mcp_status: McpStatus;
  mcp_stop: McpStatus;
  tunnel_clear_requests: null;
  tunnel_delete: null;
  tunnel_get_status: TunnelStatus;
  tunnel_list: TunnelRecord[];
  tunnel_replay: TunnelRequestRecord;
  tunnel_request_bodies: RequestBodies | null;
  tunnel_requests: TunnelRequestRecord[];
  tunnel_save: TunnelRecord;
  tunnel_set_token: null;
  tunnel_start: TunnelStatus;
  tunnel_status_all: Record<string, TunnelStatus>;
  tunnel_stop: TunnelStatus;
  tunnel_watch_traffic: null;
  clear_mock_state: unknown;
  delete_mock: unknown;
  delete_mock_scenario: unknown;
  get_load_test_status: LoadTestStatus;
  get_mock_runtime: unknown;
  get_mock_share: unknown;
  get_mock_state: unknown;
  load_mock_scenarios: unknown;
  load_mocks: unknown;
  load_test_open_report: null;
  reload_mock: unknown;
  restart_mock: unknown;
  save_mock: unknown;
  save_mock_scenario: unknown;
  set_mock_config: unknown;
  share_mock_set_token: unknown;
  share_mock_start: unknown;
  share_mock_stop: unknown;
  start_load_test: string;
  start_mock: unknown;
  stop_load_test: null;
  stop_mock: unknown;
}

export type CommandName = keyof CommandArgs;

/** Every command, in catalogue order. */
export const COMMAND_NAMES: readonly CommandName[] = [
  'take_launch_deep_link',
  'app_is_packaged',
  'read_text_file',
  'write_text_file',
  'debug_log',
  'frontend_ready',
  'get_settings',
  'set_settings',
  'save_window_size',
  'app_diagnostics',
  'crash_report_pending',
  'crash_report_discard',
  'startup_notices',
  'crash_report_read_log_tail',
  'crash_report_reveal_log',
  'crash_report_test_panic',
  'update_check',
  'update_download',
  'update_install',
  'update_cleanup',
  'dedupe_workspaces',
  'delete_account_data',
  'delete_environment',
  'delete_item',
  'delete_item_subtree',
  'delete_workspace',
  'duplicate_item',
  'get_item',
  'load_environments',
  'load_item_tree',
  'load_items',
  'load_workspaces',
  'local_data_summary',
  'reassign_account_data',
  'save_environment',
  'save_item',
  'save_items',
  'save_workspace',
  'cancel_http_request',
  'cookie_header_for_url',
  'delete_cookie',
  'get_cookie_allowed_domains',
  'get_cookies',
  'http_request',
  'set_cookie_allowed_domains',
  'update_cookie',
  'allow_file_reads',
  'add_history',
  'clear_history',
  'delete_history',
  'delete_snapshot',
  'delete_test_run',
  'delete_vault',
  'get_snapshot',
  'get_test_run',
  'list_snapshots',
  'list_test_runs',
  'list_workspace_snapshots',
  'load_history',
  'load_responses',
  'load_vaults',
  'rekey_test_runs',
  'save_response',
  'save_snapshot',
  'save_test_run',
  'save_vault',
  'vault_delete_credential',
  'vault_export_key',
  'vault_get_credential',
  'vault_get_secrets',
  'vault_has_key',
  'vault_import_key',
  'vault_save_secrets',
  'vault_set_credential',
  'delete_oauth2_profile',
  'get_app_auth_config',
  'app_auth_endpoints',
  'app_auth_save_tokens',
  'app_auth_load_tokens',
  'app_auth_move_tokens',
  'app_auth_delete_tokens',
  'credential_store_info',
  'load_oauth2_profiles',
  'oauth2_authorize',
  'oauth2_cancel_authorize',
  'oauth2_clear_tokens',
  'oauth2_exchange_code',
  'oauth2_fetch_token',
  'oauth2_get_tokens',
  'oauth2_refresh_token',
  'oauth2_save_tokens',
  'refresh_app_token',
  'save_oauth2_profile',
  'changelog_bootstrap',
  'changelog_discard',
  'changelog_list',
  'changelog_mark_published',
  'changelog_mark_published_deleted',
  'changelog_mark_pushed',
  'changelog_max_pushed_row_id',
  'changelog_pending_discards',
  'changelog_rebase',
  'changelog_unpublished',
  'changelog_unpushed',
  'changelog_unpushed_keys',
  'sync_adopt_server',
  'sync_apply_author_drafts',
  'sync_apply_published',
  'sync_conflict_info',
  'sync_conflicts_list',
  'sync_import_snapshot',
  'sync_record_server_conflicts',
  'sync_seed_workspace_state',
  'sync_state_list',
  'db_apply_changes',
  'db_cancel',
  'db_close_all',
  'db_close_result',
  'db_completion_catalog',
  'db_console_delete',
  'db_console_list',
  'db_console_rename',
  'db_console_save',
  'db_ds_clear_secret',
  'db_ds_delete',
  'db_ds_duplicate',
  'db_ds_forget_host_key',
  'db_ds_get',
  'db_ds_list',
  'db_ds_save',
  'db_ds_set_secret',
  'db_ds_test',
  'db_ds_trust_host_key',
  'db_execute',
  'db_fetch_cell',
  'db_fetch_more',
  'db_history_clear',
  'db_history_list',
  'db_layout_get',
  'db_layout_save',
  'db_list_databases',
  'db_list_extensions',
  'db_list_objects',
  'db_list_schemas',
  'db_object_ddl',
  'db_object_details',
  'db_preview_changes',
  'db_schema_graph',
  'db_session_close',
  'db_session_open',
  'db_session_status_all',
  'db_set_search_path',
  'db_table_count',
  'db_table_page',
  'db_tx_commit',
  'db_tx_rollback',
  'db_tx_set_mode',
  'db_tx_state',
  'db_mcp_cancel',
  'db_mcp_query_readonly',
  'mcp_add_to_claude_code',
  'mcp_call_result',
  'mcp_call_started',
  'mcp_get_token',
  'mcp_host_ready',
  'mcp_regenerate_token',
  'mcp_register_tools',
  'mcp_release_host',
  'mcp_remove_from_claude_code',
  'mcp_return_call',
  'mcp_start',
  'mcp_status',
  'mcp_stop',
  'tunnel_clear_requests',
  'tunnel_delete',
  'tunnel_get_status',
  'tunnel_list',
  'tunnel_replay',
  'tunnel_request_bodies',
  'tunnel_requests',
  'tunnel_save',
  'tunnel_set_token',
  'tunnel_start',
  'tunnel_status_all',
  'tunnel_stop',
  'tunnel_watch_traffic',
  'clear_mock_state',
  'delete_mock',
  'delete_mock_scenario',
  'get_load_test_status',
  'get_mock_runtime',
  'get_mock_share',
  'get_mock_state',
  'load_mock_scenarios',
  'load_mocks',
  'load_test_open_report',
  'reload_mock',
  'restart_mock',
  'save_mock',
  'save_mock_scenario',
  'set_mock_config',
  'share_mock_set_token',
  'share_mock_start',
  'share_mock_stop',
  'start_load_test',
  'start_mock',
  'stop_load_test',
  'stop_mock',
];

/** The commands that run as tasks on the native side's worker pool. */
export const TASK_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([
  'update_check',
  'update_download',
  'update_install',
  'update_cleanup',
  'http_request',
  'oauth2_authorize',
  'oauth2_exchange_code',
  'oauth2_fetch_token',
  'oauth2_refresh_token',
  'refresh_app_token',
  'changelog_bootstrap',
  'changelog_discard',
  'changelog_list',
  'changelog_mark_published',
  'changelog_mark_published_deleted',
  'changelog_mark_pushed',
  'changelog_max_pushed_row_id',
  'changelog_pending_discards',
  'changelog_rebase',
  'changelog_unpublished',
  'changelog_unpushed',
  'changelog_unpushed_keys',
  'sync_adopt_server',
  'sync_apply_author_drafts',
  'sync_apply_published',
  'sync_conflict_info',
  'sync_conflicts_list',
  'sync_import_snapshot',
  'sync_record_server_conflicts',
  'sync_seed_workspace_state',
  'sync_state_list',
  'db_apply_changes',
  'db_cancel',
  'db_close_result',
  'db_completion_catalog',
  'db_ds_test',
  'db_execute',
  'db_fetch_cell',
  'db_fetch_more',
  'db_list_databases',
  'db_list_extensions',
  'db_list_objects',
  'db_list_schemas',
  'db_object_ddl',
  'db_object_details',
  'db_preview_changes',
  'db_schema_graph',
  'db_session_open',
  'db_set_search_path',
  'db_table_count',
  'db_table_page',
  'db_tx_commit',
  'db_tx_rollback',
  'db_tx_set_mode',
  'db_tx_state',
  'db_mcp_cancel',
  'db_mcp_query_readonly',
  'mcp_add_to_claude_code',
  'mcp_get_token',
  'mcp_regenerate_token',
  'mcp_register_tools',
  'mcp_release_host',
  'mcp_remove_from_claude_code',
  'mcp_start',
  'mcp_status',
  'mcp_stop',
  'tunnel_replay',
]);
