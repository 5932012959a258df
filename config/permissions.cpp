#include "permissions.hpp"

#include <algorithm>

namespace brevane_config {
namespace {

bool glob(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const { return glob(pattern_, label); }

const std::vector<std::string_view>& app_command_names() {
    static const std::vector<std::string_view> names = {
        "get_settings", "set_settings", "save_window_size",
        "load_items", "get_item", "save_item", "save_items", "delete_item", "delete_item_subtree", "duplicate_item",
        "save_response", "load_responses",
        "save_snapshot", "list_snapshots", "list_workspace_snapshots", "get_snapshot", "delete_snapshot",
        "save_test_run", "list_test_runs", "get_test_run", "delete_test_run", "rekey_test_runs",
        "add_history", "load_history", "delete_history", "clear_history",
        "load_mocks", "save_mock", "delete_mock", "load_mock_scenarios", "save_mock_scenario",
        "delete_mock_scenario", "start_mock", "stop_mock", "restart_mock", "set_mock_config", "get_mock_runtime",
        "reload_mock", "get_mock_state", "clear_mock_state", "share_mock_start", "share_mock_stop",
        "share_mock_set_token", "get_mock_share",
        "start_load_test", "stop_load_test", "get_load_test_status", "load_test_open_report",
        "load_environments", "save_environment", "delete_environment",
        "load_oauth2_profiles", "save_oauth2_profile", "delete_oauth2_profile", "oauth2_authorize",
        "oauth2_exchange_code", "oauth2_fetch_token", "oauth2_refresh_token", "oauth2_get_tokens",
        "oauth2_save_tokens", "oauth2_clear_tokens",
        "get_app_auth_config", "refresh_app_token",
        "debug_log", "frontend_ready", "take_launch_deep_link",
        "get_cookies", "update_cookie", "delete_cookie", "get_cookie_allowed_domains",
        "set_cookie_allowed_domains", "cookie_header_for_url",
        "http_request", "cancel_http_request",
        "load_workspaces", "save_workspace", "delete_workspace", "dedupe_workspaces", "reassign_account_data",
        "delete_account_data", "local_data_summary",
        "changelog_unpushed", "changelog_unpushed_keys", "changelog_unpublished", "changelog_mark_pushed",
        "changelog_pending_discards", "changelog_mark_published", "changelog_mark_published_deleted",
        "changelog_list", "changelog_bootstrap", "changelog_discard", "sync_state_list", "sync_apply_published",
        "sync_apply_author_drafts", "sync_import_snapshot", "sync_conflicts_list", "sync_conflict_info",
        "changelog_rebase", "sync_adopt_server", "sync_seed_workspace_state", "sync_record_server_conflicts",
        "changelog_max_pushed_row_id",
        "write_text_file", "read_text_file",
        "load_vaults", "save_vault", "delete_vault", "vault_get_secrets", "vault_save_secrets",
        "vault_set_credential", "vault_get_credential", "vault_delete_credential", "vault_export_key",
        "vault_import_key", "vault_has_key",
        "update_check", "update_download", "update_install", "update_cleanup",
        "app_is_packaged", "app_diagnostics", "crash_report_pending", "crash_report_read_log_tail",
        "crash_report_discard", "crash_report_reveal_log", "crash_report_test_panic",
        "mcp_status", "mcp_start", "mcp_stop", "mcp_regenerate_token", "mcp_register_tools", "mcp_call_result",
        "mcp_add_to_claude_code", "mcp_remove_from_claude_code",
        "tunnel_list", "tunnel_save", "tunnel_delete", "tunnel_start", "tunnel_stop", "tunnel_set_token",
        "tunnel_get_status", "tunnel_status_all", "tunnel_replay", "tunnel_request_bodies", "tunnel_clear_requests",
        "db_ds_list", "db_ds_get", "db_ds_save", "db_ds_delete", "db_ds_duplicate", "db_ds_set_secret",
        "db_ds_clear_secret", "db_ds_test", "db_ds_trust_host_key", "db_ds_forget_host_key", "db_session_open",
        "db_session_close", "db_session_status_all", "db_close_all", "db_list_databases", "db_list_schemas",
        "db_list_extensions", "db_list_objects", "db_object_details", "db_object_ddl", "db_execute",
        "db_fetch_more", "db_close_result", "db_cancel", "db_tx_set_mode", "db_tx_commit", "db_tx_rollback",
        "db_tx_state", "db_completion_catalog", "db_set_search_path", "db_console_list", "db_console_save",
        "db_console_delete", "db_console_rename", "db_history_list", "db_history_clear", "db_table_page",
        "db_table_count", "db_preview_changes", "db_apply_changes", "db_fetch_cell", "db_schema_graph",
        "db_layout_get", "db_layout_save", "db_mcp_query_readonly",
    };
    return names;
}

const std::vector<std::string_view>& plugin_command_keys() {
    static const std::vector<std::string_view> keys = {
        "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
        "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|framework_version",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
        "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
        "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
        "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
        "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
        "plugin:menu|set_icon",
        "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
        "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
        "plugin:resources|close",
        "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
        "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
        "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
        "plugin:webview|internal_toggle_devtools",
        "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
        "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
        "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
        "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
        "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
        "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
        "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
        "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
        "plugin:window|is_always_on_top", "plugin:window|internal_toggle_maximize",
        "plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close", "plugin:window|destroy",
        "plugin:window|start_dragging",
        "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text",
        "plugin:deep-link|get_current",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        "plugin:process|restart",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install",
    };
    return keys;
}

CommandAccess::CommandAccess() {
    auto grant = [] {
        CommandGrant g;
        g.local = true;
        g.windows.emplace_back("main");
        return std::vector<CommandGrant>{g};
    };
    for (auto n : app_command_names()) allowed_.emplace_back(std::string(n), grant());
    for (auto k : plugin_command_keys()) allowed_.emplace_back(std::string(k), grant());
    std::sort(allowed_.begin(), allowed_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    GlobalScope opener;
    for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({{"url", u}});
    global_scopes_.emplace_back("opener", std::move(opener));
}

std::expected<std::vector<const CommandGrant*>, std::string> CommandAccess::check(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
    auto refused = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
    auto it = std::lower_bound(allowed_.begin(), allowed_.end(), key,
                               [](const auto& entry, std::string_view k) { return entry.first < k; });
    if (it == allowed_.end() || it->first != key) return refused();
    std::vector<const CommandGrant*> out;
    for (const auto& g : it->second) {
        bool context_ok = g.local ? origin.local : (!origin.local && glob(g.remote_url_pattern, origin.url));
        if (!context_ok) continue;
        bool label_ok = std::any_of(g.windows.begin(), g.windows.end(),
                                    [&](const LabelPattern& p) { return p.matches(window_label); }) ||
                        std::any_of(g.webviews.begin(), g.webviews.end(),
                                    [&](const LabelPattern& p) { return p.matches(webview_label); });
        if (label_ok) out.push_back(&g);
    }
    if (out.empty()) return refused();
    return out;
}

const GlobalScope* CommandAccess::global_scope(std::string_view plugin) const {
    for (const auto& [k, v] : global_scopes_)
        if (k == plugin) return &v;
    return nullptr;
}

std::vector<std::string> CommandAccess::allowed_keys() const {
    std::vector<std::string> out;
    for (const auto& [k, _] : allowed_) out.push_back(k);
    return out;
}

const CommandAccess& command_access() {
    static const CommandAccess access;
    return access;
}

bool opener_url_allowed(const CommandAccess& access, std::string_view url) {
    const GlobalScope* scope = access.global_scope("opener");
    if (!scope) return false;
    auto match = [&](const nlohmann::json& v) {
        return v.contains("url") && v["url"].is_string() && glob(v["url"].get<std::string>(), url);
    };
    if (std::any_of(scope->deny.begin(), scope->deny.end(), match)) return false;
    return std::any_of(scope->allow.begin(), scope->allow.end(), match);
}

}  // namespace brevane_config
