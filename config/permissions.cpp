#include "permissions.hpp"

#include <algorithm>

#include "commands/catalogue.hpp"
#include "commands/plugins.gen.hpp"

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

// The plug-in keys are those of the plug-in lines of the command description.
const std::vector<std::string_view>& plugin_command_keys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> out;
        for (const auto& r : brevane_lib::cmd::plugin_rows()) out.push_back(r.key);
        return out;
    }();
    return keys;
}

namespace {

// The main window of a page the program served from its embedded UI files.
std::vector<CommandGrant> main_window_grant() {
    CommandGrant g;
    g.local = true;
    g.windows.emplace_back("main");
    return {g};
}

std::vector<CommandGrant> grants_of(brevane_lib::cmd::PluginGrant g) {
    switch (g) {
        case brevane_lib::cmd::PluginGrant::main: return main_window_grant();
    }
    return {};
}

}  // namespace

CommandAccess::CommandAccess() {
    for (auto n : app_command_names()) allowed_.emplace_back(std::string(n), main_window_grant());
    for (const auto& r : brevane_lib::cmd::plugin_rows()) allowed_.emplace_back(std::string(r.key), grants_of(r.grant));
    std::sort(allowed_.begin(), allowed_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& s : brevane_lib::cmd::plugin_scopes()) {
        GlobalScope scope;
        for (auto pattern : s.allow) scope.allow.push_back({{std::string(s.key), std::string(pattern)}});
        global_scopes_.emplace_back(std::string(s.plugin), std::move(scope));
    }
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
