#pragma once
// The resolved permission tables every call of the page is checked against:
// which command keys are admitted, from which window, from which origin.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_config {

// A window-label glob ("*" any run, "?" one character), compiled once.
class LabelPattern {
  public:
    explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

  private:
    std::string pattern_;
};

struct CommandGrant {
    bool local = true;  // local pages only; remote grants carry a URL pattern
    std::string remote_url_pattern;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<int> scope;
};

struct GlobalScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct CallOrigin {
    bool local = false;  // the page was served by the program from its embedded UI files
    std::string url;     // the page's URL
};

class CommandAccess {
  public:
    CommandAccess();

    // Admitted grants, or the refusal text "Command {} not allowed by ACL".
    std::expected<std::vector<const CommandGrant*>, std::string> check(std::string_view key,
                                                                       std::string_view window_label,
                                                                       std::string_view webview_label,
                                                                       const CallOrigin& origin) const;
    const GlobalScope* global_scope(std::string_view plugin) const;  // "opener", ...
    std::vector<std::string> allowed_keys() const;

  private:
    std::vector<std::pair<std::string, std::vector<CommandGrant>>> allowed_;  // sorted by key
    std::vector<std::pair<std::string, GlobalScope>> global_scopes_;
};

const CommandAccess& command_access();

// The program's own command names the tables admit, in catalogue order (190).
const std::vector<std::string_view>& app_command_names();
// The plug-in command keys the tables admit ("plugin:window|minimize", ...; 106).
const std::vector<std::string_view>& plugin_command_keys();

// Whether `url` is admitted by the opener's global scope (mailto:, tel:, http://, https://).
bool opener_url_allowed(const CommandAccess& access, std::string_view url);

}  // namespace brevane_config
