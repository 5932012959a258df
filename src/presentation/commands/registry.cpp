#include "presentation/commands/registry.hpp"

namespace brevane_lib::presentation::commands {

void register_all_commands(brevane_lib::lib::CommandTable& table) {
    register_shell_commands(table);
    register_settings_commands(table);
    register_crash_report_commands(table);
    // Other areas add their call below this line (items, workspaces,
    // environments, network, cookies, ...).
    register_network_commands(table);
    register_cookies_commands(table);
    register_items_commands(table);
    register_environments_commands(table);
    register_workspaces_commands(table);
    register_sync_commands(table);
}

}  // namespace brevane_lib::presentation::commands
