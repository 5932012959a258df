#include "permissions.hpp"

#include <algorithm>

#include "commands/catalogue.hpp"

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

// The own commands are those of the command description, so the list and
// the catalogue cannot drift apart.
const std::vector<std::string_view>& app_command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& r : brevane_lib::cmd::rows()) out.push_back(r.name);
        return out;
    }();
    return names;
}

const std::vector<std::string_view>& plugin_command_keys() {
    static const std::vector<std::string_view> keys = {
        "plugin:app|version",
        "plugin:app|name",
        "plugin:app|identifier",
        "plugin:app|bundle_type",
        "plugin:app|register_listener",
        "plugin:app|remove_listener",
        "plugin:app|framework_version",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:image|new",
        "plugin:image|from_bytes",
        "plugin:image|from_path",
        "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|new",
        "plugin:menu|append",
        "plugin:menu|prepend",
        "plugin:menu|insert",
        "plugin:menu|remove",
        "plugin:menu|remove_at",
        "plugin:menu|items",
        "plugin:menu|get",
        "plugin:menu|popup",
        "plugin:menu|create_default",
        "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_window_menu",
        "plugin:menu|text",
        "plugin:menu|set_text",
        "plugin:menu|is_enabled",
        "plugin:menu|set_enabled",
        "plugin:menu|set_accelerator",
        "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|is_checked",
        "plugin:menu|set_checked",
        "plugin:menu|set_icon",
        "plugin:path|resolve_directory",
        "plugin:path|resolve",
        "plugin:path|normalize",
        "plugin:path|join",
        "plugin:path|dirname",
        "plugin:path|extname",
        "plugin:path|basename",
        "plugin:path|is_absolute",
        "plugin:resources|close",
        "plugin:tray|new",
        "plugin:tray|get_by_id",
        "plugin:tray|remove_by_id",
        "plugin:tray|set_icon",
        "plugin:tray|set_menu",
        "plugin:tray|set_tooltip",
        "plugin:tray|set_title",
        "plugin:tray|set_visible",
        "plugin:tray|set_temp_dir_path",
        "plugin:tray|set_icon_as_template",
        "plugin:tray|set_show_menu_on_left_click",
        "plugin:webview|get_all_webviews",
        "plugin:webview|webview_position",
        "plugin:webview|webview_size",
        "plugin:webview|internal_toggle_devtools",
        "plugin:window|get_all_windows",
        "plugin:window|scale_factor",
        "plugin:window|inner_position",
        "plugin:window|outer_position",
        "plugin:window|inner_size",
        "plugin:window|outer_size",
        "plugin:window|is_fullscreen",
        "plugin:window|is_minimized",
        "plugin:window|is_maximized",
        "plugin:window|is_focused",
        "plugin:window|is_decorated",
        "plugin:window|is_resizable",
        "plugin:window|is_maximizable",
        "plugin:window|is_minimizable",
        "plugin:window|is_closable",
        "plugin:window|is_visible",
        "plugin:window|is_enabled",
        "plugin:window|title",
        "plugin:window|current_monitor",
        "plugin:window|primary_monitor",
        "plugin:window|monitor_from_point",
        "plugin:window|available_monitors",
        "plugin:window|cursor_position",
        "plugin:window|theme",
        "plugin:window|is_always_on_top",
        "plugin:window|internal_toggle_maximize",
        "plugin:window|minimize",
        "plugin:window|toggle_maximize",
        "plugin:window|close",
        "plugin:window|destroy",
        "plugin:window|start_dragging",
        "plugin:clipboard-manager|read_text",
        "plugin:clipboard-manager|write_text",
        "plugin:deep-link|get_current",
        "plugin:dialog|open",
        "plugin:dialog|save",
        "plugin:dialog|message",
        "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir",
        "plugin:process|restart",
        "plugin:updater|check",
        "plugin:updater|download",
        "plugin:updater|install",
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

std::expected<std::vector<const CommandGrant*>, std::string> CommandAccess::check(std::string_view key,
                                                                                  std::string_view window_label,
                                                                                  std::string_view webview_label,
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
