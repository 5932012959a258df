#pragma once
// One register_<area>_commands per area; each attaches its bodies to the table.

#include "lib/command.hpp"

namespace brevane_lib::presentation::commands {

void register_all_commands(brevane_lib::lib::CommandTable& table);

void register_shell_commands(brevane_lib::lib::CommandTable& table);
void register_settings_commands(brevane_lib::lib::CommandTable& table);
void register_crash_report_commands(brevane_lib::lib::CommandTable& table);
// Other areas add their declaration below this line.
void register_network_commands(brevane_lib::lib::CommandTable& table);
void register_cookies_commands(brevane_lib::lib::CommandTable& table);
void register_items_commands(brevane_lib::lib::CommandTable& table);
void register_environments_commands(brevane_lib::lib::CommandTable& table);
void register_workspaces_commands(brevane_lib::lib::CommandTable& table);
void register_sync_commands(brevane_lib::lib::CommandTable& table);

}  // namespace brevane_lib::presentation::commands
