// Every own command of the web UI: name, form, owning area and arguments in
// the order they are decoded. The table is fixed when the program is built.
#include "lib/command.hpp"

#include <array>
#include <mutex>

namespace brevane_lib::lib {

namespace {

struct Row {
    std::string_view name;
    Form form;
    std::string_view area;
    std::string_view params;  // "key:type,key:type"; types may contain blanks
};

constexpr Form S = Form::Sync;
constexpr Form T = Form::Task;

constexpr Row kRows[] = {
    // application core
    {"take_launch_deep_link", S, "shell", ""},
    {"app_is_packaged", S, "shell", ""},
    {"read_text_file", S, "shell", "path:text"},
    {"write_text_file", S, "shell", "path:text,contents:text"},
    {"debug_log", S, "shell", "msg:text"},
    {"frontend_ready", S, "shell", ""},
    {"get_settings", S, "settings", "key:text"},
    {"set_settings", S, "settings", "key:text,value:text"},
    {"save_window_size", S, "settings", "width:uint32,height:uint32,maximized:flag?"},
    {"app_diagnostics", S, "crash_report", ""},
    {"crash_report_pending", S, "crash_report", ""},
    {"crash_report_discard", S, "crash_report", ""},
    {"crash_report_read_log_tail", S, "crash_report", "maxBytes:uint64?"},
    {"crash_report_reveal_log", S, "crash_report", ""},
    {"crash_report_test_panic", S, "crash_report", ""},
    {"update_check", T, "updates", ""},
    {"update_download", T, "updates", "version:text"},
    {"update_install", T, "updates", "version:text"},
    {"update_cleanup", T, "updates", ""},
    // local workspace store
    {"dedupe_workspaces", S, "workspaces", ""},
    {"delete_account_data", S, "workspaces", "accountId:text"},
    {"delete_environment", S, "environments", "id:text"},
    {"delete_item", S, "items", "id:text"},
    {"delete_item_subtree", S, "items", "id:text"},
    {"delete_workspace", S, "workspaces", "id:text"},
    {"duplicate_item", S, "items", "id:text,newId:text,newParentId:text?,name:text"},
    {"get_item", S, "items", "id:text"},
    {"load_environments", S, "environments", "workspaceId:text"},
    {"load_items", S, "items", "workspaceId:text"},
    {"load_workspaces", S, "workspaces", "accountId:text?"},
    {"local_data_summary", S, "workspaces", ""},
    {"reassign_account_data", S, "workspaces", "from:text?,to:text"},
    {"save_environment", S, "environments", "args:SaveEnvironmentArgs"},
    {"save_item", S, "items", "args:SaveItemArgs"},
    {"save_items", S, "items", "args:SaveItemArgs list"},
    {"save_workspace", S, "workspaces", "args:SaveWorkspaceArgs"},
    // HTTP request execution
    {"cancel_http_request", S, "network", "requestId:text"},
    {"cookie_header_for_url", S, "cookies", "url:text,accountId:text?"},
    {"delete_cookie", S, "cookies", "domain:text,name:text,path:text,accountId:text?"},
    {"get_cookie_allowed_domains", S, "cookies", "accountId:text?"},
    {"get_cookies", S, "cookies", "domain:text?,accountId:text?"},
    {"http_request", T, "network",
     "method:text,url:text,headers:map?,body:text?,formData:FormDataPart list?,options:HttpRequestOptions?"},
    {"set_cookie_allowed_domains", S, "cookies", "domains:text list,accountId:text?"},
    {"update_cookie", S, "cookies", "domain:text,name:text,path:text,value:text,expiresAt:int64?,accountId:text?"},
    // request history, results and vault
    {"add_history", S, "history", "args:AddHistoryArgs"},
    {"clear_history", S, "history", "workspaceId:text"},
    {"delete_history", S, "history", "id:text"},
    {"delete_snapshot", S, "history", "id:text"},
    {"delete_test_run", S, "history", "id:text,accountId:text?"},
    {"delete_vault", S, "vault", "id:text,accountId:text?"},
    {"get_snapshot", S, "history", "id:text"},
    {"get_test_run", S, "history", "id:text,accountId:text?"},
    {"list_snapshots", S, "history", "requestId:text"},
    {"list_test_runs", S, "history", "workspaceId:text,accountId:text?,targetNodeId:text?,limit:int64?"},
    {"list_workspace_snapshots", S, "history", "workspaceId:text"},
    {"load_history", S, "history", "workspaceId:text,limit:int64?"},
    {"load_responses", S, "history", "requestId:text"},
    {"load_vaults", S, "vault", "workspaceId:text,accountId:text?"},
    {"rekey_test_runs", S, "history", "workspaceId:text,accountId:text?,fromTargetNodeId:text,toTargetNodeId:text"},
    {"save_response", S, "history", "args:SaveResponseArgs"},
    {"save_snapshot", S, "history", "args:SaveSnapshotArgs"},
    {"save_test_run", S, "history", "args:SaveTestRunArgs"},
    {"save_vault", S, "vault", "vault:VaultMeta,accountId:text?"},
    {"vault_delete_credential", S, "vault", "vaultId:text,accountId:text?"},
    {"vault_export_key", S, "vault", "accountId:text?"},
    {"vault_get_credential", S, "vault", "vaultId:text,accountId:text?"},
    {"vault_get_secrets", S, "vault", "accountId:text?,vaultId:text"},
    {"vault_has_key", S, "vault", "accountId:text?"},
    {"vault_import_key", S, "vault", "accountId:text?,b64:text"},
    {"vault_save_secrets", S, "vault", "accountId:text?,vaultId:text,secrets:map"},
    {"vault_set_credential", S, "vault", "vaultId:text,credentialJson:text,accountId:text?"},
    // OAuth 2.0 and account sign-in
    {"delete_oauth2_profile", S, "oauth", "id:text"},
    {"get_app_auth_config", S, "oauth", ""},
    {"load_oauth2_profiles", S, "oauth", "workspaceId:text"},
    {"oauth2_authorize", T, "oauth", "args:AuthorizeArgs"},
    {"oauth2_clear_tokens", S, "oauth", "profileId:text"},
    {"oauth2_exchange_code", T, "oauth", "args:ExchangeCodeArgs"},
    {"oauth2_fetch_token", T, "oauth", "args:FetchTokenArgs"},
    {"oauth2_get_tokens", S, "oauth", "workspaceId:text"},
    {"oauth2_refresh_token", T, "oauth", "args:RefreshTokenArgs"},
    {"oauth2_save_tokens", S, "oauth", "args:SaveTokensArgs"},
    {"refresh_app_token", T, "oauth", "refreshToken:text"},
    {"save_oauth2_profile", S, "oauth", "args:SaveOAuth2ProfileArgs"},
    // sync change log
    {"changelog_bootstrap", S, "sync", "workspaceId:text"},
    {"changelog_discard", S, "sync", "workspaceId:text,entityType:text,entityId:text"},
    {"changelog_list", S, "sync", "workspaceId:text"},
    {"changelog_mark_published", S, "sync", "workspaceId:text,entities:PublishedEntityArg list,uptoRowId:int64"},
    {"changelog_mark_published_deleted", S, "sync", "workspaceId:text,entityType:text,entityId:text"},
    {"changelog_mark_pushed", S, "sync", "ids:int64 list"},
    {"changelog_max_pushed_row_id", S, "sync", "workspaceId:text"},
    {"changelog_pending_discards", S, "sync", "workspaceId:text"},
    {"changelog_rebase", S, "sync", "workspaceId:text,entityType:text,entityId:text"},
    {"changelog_unpublished", S, "sync", "workspaceId:text"},
    {"changelog_unpushed", S, "sync", "workspaceId:text"},
    {"changelog_unpushed_keys", S, "sync", "workspaceId:text"},
    {"sync_adopt_server", S, "sync", "workspaceId:text,entityType:text,entityId:text,serverPayload:JSON?,deleted:flag"},
    {"sync_apply_author_drafts", S, "sync", "workspaceId:text,drafts:DraftEntryArg list"},
    {"sync_apply_published", S, "sync", "workspaceId:text,changes:ChangeEntryArg list,myUserId:text"},
    {"sync_conflict_info", S, "sync", "workspaceId:text,entityType:text,entityId:text,myUserId:text"},
    {"sync_conflicts_list", S, "sync", "workspaceId:text,myUserId:text"},
    {"sync_import_snapshot", S, "sync", "workspaceId:text,snapshot:WorkspacePayload"},
    {"sync_record_server_conflicts", S, "sync", "workspaceId:text,conflicts:ServerConflictArg list,myUserId:text"},
    {"sync_seed_workspace_state", S, "sync", "workspaceId:text,version:int64"},
    {"sync_state_list", S, "sync", "workspaceId:text"},
    // database sessions and commands
    {"db_apply_changes", T, "db_sessions", "sessionId:text,accountId:text,request:ApplyChangesRequest"},
    {"db_cancel", T, "db_sessions", "sessionId:text,accountId:text"},
    {"db_close_all", S, "db_sessions", "accountId:text"},
    {"db_close_result", T, "db_sessions", "sessionId:text,accountId:text,resultId:text"},
    {"db_completion_catalog", T, "db_sessions", "sessionId:text,accountId:text,schemas:text list"},
    {"db_console_delete", S, "db_data", "id:text,accountId:text"},
    {"db_console_list", S, "db_data", "accountId:text,dsId:text?"},
    {"db_console_rename", S, "db_data", "id:text,accountId:text,name:text"},
    {"db_console_save", S, "db_data", "args:SaveConsoleArgs"},
    {"db_ds_clear_secret", S, "db_data", "dsId:text,accountId:text,kind:SecretKind"},
    {"db_ds_delete", S, "db_data", "id:text,accountId:text"},
    {"db_ds_duplicate", S, "db_data", "id:text,accountId:text,newName:text"},
    {"db_ds_forget_host_key", S, "db_data", "dsId:text,accountId:text"},
    {"db_ds_get", S, "db_data", "id:text,accountId:text"},
    {"db_ds_list", S, "db_data", "accountId:text"},
    {"db_ds_save", S, "db_data", "args:SaveDataSourceArgs"},
    {"db_ds_set_secret", S, "db_data", "dsId:text,accountId:text,kind:SecretKind,value:text"},
    {"db_ds_test", T, "db_sessions", "args:TestDataSourceArgs"},
    {"db_ds_trust_host_key", S, "db_data", "dsId:text,accountId:text,fingerprint:text"},
    {"db_execute", T, "db_sessions", "args:ExecuteArgs"},
    {"db_fetch_cell", T, "db_sessions", "sessionId:text,accountId:text,args:FetchCellArgs"},
    {"db_fetch_more", T, "db_sessions", "sessionId:text,accountId:text,resultId:text,n:uint32"},
    {"db_history_clear", S, "db_data", "accountId:text,dsId:text"},
    {"db_history_list", S, "db_data", "accountId:text,dsId:text,query:text?,limit:int64?"},
    {"db_layout_get", S, "db_data", "accountId:text,dsId:text,database:text,schema:text"},
    {"db_layout_save", S, "db_data", "args:SaveLayoutArgs"},
    {"db_list_databases", T, "db_sessions", "sessionId:text,accountId:text"},
    {"db_list_extensions", T, "db_sessions", "sessionId:text,accountId:text"},
    {"db_list_objects", T, "db_sessions", "sessionId:text,accountId:text,schema:text,kinds:ObjectKind list"},
    {"db_list_schemas", T, "db_sessions", "sessionId:text,accountId:text"},
    {"db_object_ddl", T, "db_sessions", "sessionId:text,accountId:text,objectRef:ObjectRef"},
    {"db_object_details", T, "db_sessions", "sessionId:text,accountId:text,objectRef:ObjectRef"},
    {"db_preview_changes", T, "db_sessions", "sessionId:text,accountId:text,request:ApplyChangesRequest"},
    {"db_schema_graph", T, "db_sessions", "sessionId:text,accountId:text,schema:text"},
    {"db_session_close", S, "db_sessions", "sessionId:text,accountId:text"},
    {"db_session_open", T, "db_sessions", "args:OpenSessionArgs"},
    {"db_session_status_all", S, "db_sessions", "accountId:text"},
    {"db_set_search_path", T, "db_sessions", "sessionId:text,accountId:text,schemas:text list"},
    {"db_table_count", T, "db_sessions", "sessionId:text,accountId:text,schema:text,table:text,filter:text?"},
    {"db_table_page", T, "db_sessions", "sessionId:text,accountId:text,request:TablePageRequest"},
    {"db_tx_commit", T, "db_sessions", "sessionId:text,accountId:text"},
    {"db_tx_rollback", T, "db_sessions", "sessionId:text,accountId:text"},
    {"db_tx_set_mode", T, "db_sessions", "sessionId:text,accountId:text,mode:TxMode"},
    {"db_tx_state", T, "db_sessions", "sessionId:text,accountId:text"},
    // MCP server
    {"db_mcp_query_readonly", T, "mcp", "args:McpQueryReadonlyArgs"},
    {"mcp_add_to_claude_code", T, "mcp", "scope:text"},
    {"mcp_call_result", T, "mcp", "callId:text,ok:flag,result:JSON?,error:text?"},
    {"mcp_regenerate_token", T, "mcp", ""},
    {"mcp_register_tools", T, "mcp", "registration:Registration"},
    {"mcp_remove_from_claude_code", T, "mcp", "scope:text"},
    {"mcp_start", T, "mcp", ""},
    {"mcp_status", T, "mcp", ""},
    {"mcp_stop", T, "mcp", ""},
    // tunnels
    {"tunnel_clear_requests", S, "tunnels", "key:text"},
    {"tunnel_delete", S, "tunnels", "id:text"},
    {"tunnel_get_status", S, "tunnels", "id:text"},
    {"tunnel_list", S, "tunnels", "accountId:text"},
    {"tunnel_replay", T, "tunnels", "id:text,request:ReplayRequest"},
    {"tunnel_request_bodies", S, "tunnels", "key:text,id:uint64"},
    {"tunnel_save", S, "tunnels", "args:SaveTunnelArgs"},
    {"tunnel_set_token", S, "tunnels", "id:text,accessToken:text"},
    {"tunnel_start", S, "tunnels", "id:text,accessToken:text"},
    {"tunnel_status_all", S, "tunnels", ""},
    {"tunnel_stop", S, "tunnels", "id:text"},
    // mock servers and load-test runs
    {"clear_mock_state", S, "mocks", "id:text,session:text?"},
    {"delete_mock", S, "mocks", "id:text"},
    {"delete_mock_scenario", S, "mocks", "id:text"},
    {"get_load_test_status", S, "load_tests", "runId:text"},
    {"get_mock_runtime", S, "mocks", "id:text"},
    {"get_mock_share", S, "mocks", "mockId:text"},
    {"get_mock_state", S, "mocks", "id:text"},
    {"load_mock_scenarios", S, "mocks", "mockId:text"},
    {"load_mocks", S, "mocks", "workspaceId:text"},
    {"load_test_open_report", S, "load_tests", "path:text"},
    {"reload_mock", S, "mocks", "id:text"},
    {"restart_mock", S, "mocks", "id:text"},
    {"save_mock", S, "mocks", "args:SaveMockArgs"},
    {"save_mock_scenario", S, "mocks", "args:SaveMockScenarioArgs"},
    {"set_mock_config", S, "mocks", "id:text,config:text"},
    {"share_mock_set_token", S, "mocks", "mockId:text,accessToken:text"},
    {"share_mock_start", S, "mocks", "mockId:text,subdomain:text?,accessToken:text,localPort:uint16"},
    {"share_mock_stop", S, "mocks", "mockId:text"},
    {"start_load_test", S, "load_tests", "config:LoadTestConfig,accessToken:text?,serverUrl:text?"},
    {"start_mock", S, "mocks", "id:text,variables:map?"},
    {"stop_load_test", S, "load_tests", "runId:text"},
    {"stop_mock", S, "mocks", "id:text"},
};

constexpr std::string_view kNoApp[] = {
    "debug_log",          "read_text_file",       "write_text_file",      "frontend_ready",
    "app_is_packaged",    "get_app_auth_config",  "vault_has_key",        "vault_export_key",
    "vault_import_key",   "refresh_app_token",    "oauth2_fetch_token",   "oauth2_exchange_code",
    "oauth2_refresh_token", "mcp_remove_from_claude_code",
};

std::vector<std::pair<std::string_view, std::string_view>> split_params(std::string_view s) {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    while (!s.empty()) {
        auto comma = s.find(',');
        auto one = s.substr(0, comma);
        auto colon = one.find(':');
        out.emplace_back(one.substr(0, colon), one.substr(colon + 1));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

std::vector<CommandSpec> build_specs() {
    std::vector<CommandSpec> specs;
    specs.reserve(std::size(kRows));
    for (const auto& r : kRows) {
        bool takes_app = true;
        for (auto n : kNoApp)
            if (n == r.name) takes_app = false;
        specs.push_back(CommandSpec{r.name, r.form, r.area, takes_app, split_params(r.params)});
    }
    return specs;
}

}  // namespace

const std::vector<CommandSpec>& catalogue() {
    static const std::vector<CommandSpec> specs = build_specs();
    return specs;
}

std::string_view area_title(std::string_view area) {
    struct Title {
        std::string_view area, title;
    };
    static constexpr Title kTitles[] = {
        {"items", "workspaces store"},        {"workspaces", "workspaces store"},
        {"environments", "workspaces store"}, {"network", "http client"},
        {"cookies", "http client"},           {"history", "history and results"},
        {"vault", "vault"},                   {"oauth", "oauth sign-in"},
        {"sync", "sync change log"},          {"db_sessions", "database sessions"},
        {"db_data", "database data sources"}, {"mcp", "mcp server"},
        {"tunnels", "tunnels"},               {"mocks", "mock servers"},
        {"load_tests", "load tests"},         {"updates", "updates"},
        {"shell", "application core"},        {"settings", "application core"},
        {"crash_report", "application core"},
    };
    for (const auto& t : kTitles)
        if (t.area == area) return t.title;
    return area;
}

}  // namespace brevane_lib::lib
