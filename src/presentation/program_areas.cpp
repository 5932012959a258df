// The program's areas: the generated list of the areas the command
// description marks "provided", each attached once.
#include "commands/areas.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"

namespace brevane_lib::lib {

const ProgramAreas& program_areas() {
    static const ProgramAreas areas = collect_areas(cmd::provided_areas());
    return areas;
}

void attach_areas(CommandTable& table, platform::AppHandle* app, std::initializer_list<std::string_view> names) {
    attach_areas(cmd::provided_areas(), table, app, names);
}

const CommandTable& process_commands() { return program_areas().commands; }

}  // namespace brevane_lib::lib
