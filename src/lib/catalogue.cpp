// The dispatcher's view of the command description (src/commands): the
// catalogue is fixed when the program is built.
#include "commands/catalogue.hpp"
#include "lib/command.hpp"

namespace brevane_lib::lib {

namespace {

std::vector<CommandSpec> build_specs() {
    std::vector<CommandSpec> specs;
    specs.reserve(cmd::rows().size());
    for (const auto& r : cmd::rows()) {
        CommandSpec spec{r.name, r.form, r.area, r.takes_app, {}};
        for (const auto& p : r.params) spec.params.emplace_back(p.key, p.type);
        specs.push_back(std::move(spec));
    }
    return specs;
}

}  // namespace

const std::vector<CommandSpec>& catalogue() {
    static const std::vector<CommandSpec> specs = build_specs();
    return specs;
}

std::string_view area_title(std::string_view area) {
    for (const auto& a : cmd::areas())
        if (a.name == area) return a.title;
    return area;
}

}  // namespace brevane_lib::lib
