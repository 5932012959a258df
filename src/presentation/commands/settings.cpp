// get_settings, set_settings, save_window_size.
#include "lib/command.hpp"
#include "presentation/commands/registry.hpp"
#include "support/runtime/settings.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;

void register_settings_commands(lib::CommandTable& table) {
    table.body("get_settings", [](CommandCall& call) -> Outcome {
        auto key = call.text("key");
        if (!key) return std::unexpected(key.error());
        auto v = rt::settings_get(call.app(), *key);
        if (!v) return std::unexpected(v.error());
        return *v ? Json(**v) : Json(nullptr);
    });
    table.body("set_settings", [](CommandCall& call) -> Outcome {
        auto key = call.text("key");
        if (!key) return std::unexpected(key.error());
        auto value = call.text("value");
        if (!value) return std::unexpected(value.error());
        auto r = rt::settings_put(call.app(), *key, *value);
        if (!r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    table.body("save_window_size", [](CommandCall& call) -> Outcome {
        auto width = call.uint32("width");
        if (!width) return std::unexpected(width.error());
        auto height = call.uint32("height");
        if (!height) return std::unexpected(height.error());
        auto maximized = call.opt_flag("maximized");
        if (!maximized) return std::unexpected(maximized.error());
        if (auto r = rt::settings_put(call.app(), "window_width", std::to_string(*width)); !r)
            return std::unexpected(r.error());
        if (auto r = rt::settings_put(call.app(), "window_height", std::to_string(*height)); !r)
            return std::unexpected(r.error());
        if (*maximized)
            if (auto r = rt::settings_put(call.app(), "window_maximized", **maximized ? "1" : "0"); !r)
                return std::unexpected(r.error());
        return Json(nullptr);
    });
}

}  // namespace brevane_lib::presentation::commands
