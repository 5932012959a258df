#include "lib/area.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace brevane_lib::lib {

namespace {

void sort_steps(AreaSteps& steps) {
    auto by_order = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(steps.on_database.begin(), steps.on_database.end(), by_order);
    std::stable_sort(steps.on_started.begin(), steps.on_started.end(), by_order);
    std::stable_sort(steps.on_exit.begin(), steps.on_exit.end(), by_order);
}

}  // namespace

ProgramAreas collect_areas(std::span<const cmd::AreaAttach> areas) {
    ProgramAreas out;
    AreaBuilder builder(out.commands, out.steps);
    for (const auto& a : areas) a.attach(builder);
    sort_steps(out.steps);
    return out;
}

void attach_areas(std::span<const cmd::AreaAttach> areas, CommandTable& table, platform::AppHandle* app,
                  std::initializer_list<std::string_view> names) {
    AreaSteps steps;
    AreaBuilder builder(table, steps);
    for (auto name : names) {
        auto it = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return a.name == name; });
        if (it == areas.end()) {
            std::fprintf(stderr, "no provided area %.*s\n", int(name.size()), name.data());
            std::abort();
        }
        it->attach(builder);
    }
    if (app)
        for (const auto& m : steps.manage) m(*app);
}

}  // namespace brevane_lib::lib
