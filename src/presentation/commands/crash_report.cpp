#include "presentation/commands/registry.hpp"

namespace brevane_lib::presentation::commands {
void register_crash_report_commands(lib::CommandTable&) {}
}  // namespace brevane_lib::presentation::commands
