#pragma once
// The program's one command handler: matches the name against the
// catalogue, decodes the arguments, runs the body inline (sync) or on the
// worker pool (task) and answers the call exactly once.

#include "lib/command.hpp"
#include "platform/ipc.hpp"

namespace brevane_lib::lib {

// The table with every area of the program attached (built on first use;
// defined with the program's areas, see program_areas()).
const CommandTable& process_commands();

// The line a command's calls wait in, one at a time in their order of
// arrival (empty for none): the settings (the page's storage among them) and
// the account tokens in the keyring, so a page that reloads right after a
// change reads the change. Each is a line of its own, so a keyring slow to
// answer holds no settings call.
std::string_view order_line_of(const CommandSpec* spec);

// True when the name is a catalogued command (the call is then answered);
// false gives the call back unanswered.
bool invoke_dispatch(const CommandTable& table, platform::Invocation& inv);

}  // namespace brevane_lib::lib
