#pragma once
// The areas the command description marks "provided", each with its one
// registration function (defined in the area's own file).

#include <span>
#include <string_view>

namespace brevane_lib::lib {
class AreaBuilder;
}

namespace brevane_lib::cmd {

struct AreaAttach {
    std::string_view name;
    void (*attach)(lib::AreaBuilder& area);
};

std::span<const AreaAttach> provided_areas();

}  // namespace brevane_lib::cmd
