#include "presentation/commands/shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/areas.gen.hpp"
#include "commands/args/shell.gen.hpp"
#include "lib/area.hpp"
#include "platform/application.hpp"
#include "platform/log.hpp"
#include "support/diag/diag.hpp"
#include "support/redact/redact.hpp"
#include "support/text/utf8.hpp"
#include "support/runtime/granted_paths.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;

namespace {

std::atomic<bool> g_launch_link_taken{false};

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string not_granted(const std::filesystem::path& p) {
    return "access denied: " + p.string() + " was not chosen in a file dialog";
}

}  // namespace

bool app_is_packaged() {
    return std::getenv("APPIMAGE") != nullptr || std::getenv("FLATPAK_ID") != nullptr ||
           ::access("/.flatpak-info", F_OK) == 0;
}

std::expected<std::string, std::string> read_granted_text_file(const std::filesystem::path& path) {
    auto r = support::runtime::read_granted_file(path);
    if (!r) return std::unexpected(r.error().not_granted ? not_granted(path) : os_error(r.error().os_error));
    if (!support::text::is_valid_utf8(*r)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*r);
}

std::expected<void, std::string> write_granted_text_file(const std::filesystem::path& path, std::string_view contents) {
    auto r = support::runtime::write_granted_file(path, contents);
    if (!r) return std::unexpected(r.error().not_granted ? not_granted(path) : os_error(r.error().os_error));
    return {};
}

void reset_launch_link_for_tests() { g_launch_link_taken = false; }

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_shell(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::take_launch_deep_link>([](CommandCall& call, const cmd::take_launch_deep_link::Args&) -> Outcome {
        if (g_launch_link_taken.exchange(true)) return Json(nullptr);
        auto* app = call.app_ptr() ? dynamic_cast<platform::Application*>(call.app_ptr()) : nullptr;
        if (!app) return Json(nullptr);
        const auto& links = app->current_deep_links();
        if (links.empty()) return Json(nullptr);
        return Json(links);
    });
    table.bind<cmd::app_is_packaged>(
        [](CommandCall&, const cmd::app_is_packaged::Args&) -> Outcome { return Json(app_is_packaged()); });
    table.bind<cmd::read_text_file>([](CommandCall&, const cmd::read_text_file::Args& a) -> Outcome {
        auto r = read_granted_text_file(a.path);
        if (!r) return std::unexpected(r.error());
        return Json(std::move(*r));
    });
    table.bind<cmd::write_text_file>([](CommandCall&, const cmd::write_text_file::Args& a) -> Outcome {
        auto r = write_granted_text_file(a.path, a.contents);
        if (!r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    table.bind<cmd::debug_log>([](CommandCall&, const cmd::debug_log::Args& a) -> Outcome {
        // The page's messages can quote tokens and headers; they are masked
        // like every other text that reaches the log.
        if (platform::log_enabled(platform::LogLevel::Info))
            platform::log_info("frontend", support::redact::redact_text(a.msg));
        return Json(nullptr);
    });
    table.bind<cmd::frontend_ready>([](CommandCall&, const cmd::frontend_ready::Args&) -> Outcome {
        support::diag::record_stage("frontend:ready");
        return Json(nullptr);
    });
}
