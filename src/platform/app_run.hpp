#pragma once
// Program start: flags, the single-instance guard, the logger, the built-in
// configuration (built on its own 8 MiB thread), the application and the
// shell's event loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"

namespace brevane_lib::platform {

struct LaunchOptions {
    bool browser = false;           // --browser
    std::uint16_t port = 0;         // --port N (browser shell)
    bool port_given = false;        // whether --port was given
    std::string print_url_file;     // --print-url-file PATH (browser shell)
    std::vector<std::string> argv;  // the whole command line, program first
};

std::expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& argv);

// Runs the desktop shell; nullopt when it cannot start (no display), so the
// browser shell is used instead. Otherwise the exit code.
using DesktopRunner = std::function<std::optional<int>(Application&, const LaunchOptions&)>;

// Runs fn on a new thread with an 8 MiB stack and waits for it.
void run_on_big_stack(const std::function<void()>& fn);

// Does not return.
[[noreturn]] void app_run(int argc, char** argv, AppHooks hooks, DesktopRunner desktop);

// Writes `text` to `target` readable by this user only (0600), through a
// private folder beside it and a rename, so a planted file or link at the
// target (or beside it) is never written through.
std::expected<void, std::string> write_private_file(const std::filesystem::path& target, const std::string& text);

// The port a browser shell started without --port last listened on, kept in
// the data folder; nullopt when none is kept or the file does not hold one.
std::optional<std::uint16_t> remembered_browser_port(const std::filesystem::path& app_data_dir);
void remember_browser_port(const std::filesystem::path& app_data_dir, std::uint16_t port);

// Serves the browser shell until the application ends; gives the exit code.
int run_browser_shell(Application& app, const LaunchOptions& options);

}  // namespace brevane_lib::platform
