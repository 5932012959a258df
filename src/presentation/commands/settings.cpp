// get_settings, set_settings, save_window_size.
#include "infrastructure/db/settings.hpp"
#include "commands/areas.gen.hpp"
#include "commands/args/settings.gen.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_settings(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::get_settings>([](CommandCall& call, const cmd::get_settings::Args& a) -> Outcome {
        auto v = infrastructure::db::settings_get(call.app(), a.key);
        if (!v) return std::unexpected(v.error());
        return *v ? Json(**v) : Json(nullptr);
    });
    table.bind<cmd::set_settings>([](CommandCall& call, const cmd::set_settings::Args& a) -> Outcome {
        auto r = infrastructure::db::settings_put(call.app(), a.key, a.value);
        if (!r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    table.bind<cmd::save_window_size>([](CommandCall& call, const cmd::save_window_size::Args& a) -> Outcome {
        if (auto r = infrastructure::db::settings_put(call.app(), "window_width", std::to_string(a.width)); !r)
            return std::unexpected(r.error());
        if (auto r = infrastructure::db::settings_put(call.app(), "window_height", std::to_string(a.height)); !r)
            return std::unexpected(r.error());
        if (a.maximized)
            if (auto r = infrastructure::db::settings_put(call.app(), "window_maximized", *a.maximized ? "1" : "0"); !r)
                return std::unexpected(r.error());
        return Json(nullptr);
    });
}
