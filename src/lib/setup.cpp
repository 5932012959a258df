#include "lib/setup.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/settings.hpp"
#include "infrastructure/http/executor.hpp"
#include "lib/area.hpp"
#include "platform/application.hpp"
#include "platform/log.hpp"
#include "support/diag/diag.hpp"
#include "support/redact/redact.hpp"
#include "support/runtime/app_state.hpp"
#include "support/version/version.hpp"
#include "support/process/own_files.hpp"

namespace brevane_lib::lib {

namespace rt = support::runtime;
namespace diag = support::diag;
using platform::log_error;
using platform::log_info;
using platform::log_warn;

namespace {

std::vector<std::string> process_args() {
    support::process::InFile in("/proc/self/cmdline");
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string machine() {
    struct utsname u {};
    return uname(&u) == 0 ? std::string(u.machine) : std::string("x86_64");
}

std::optional<std::int64_t> whole_number(std::string_view s) {
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> u32_text(const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    std::string_view s = *t;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

void restore_main_window(platform::AppHandle& app, rt::AppState& state) {
    auto read = [&](const char* key) -> std::optional<std::string> {
        auto v = infrastructure::db::settings_get(state, key);
        return v ? *v : std::nullopt;
    };
    auto maximized = read("window_maximized");
    auto width = read("window_width");
    auto height = read("window_height");
    auto window = app.window("main");
    if (!window) {
        log_error("startup", "main window not found after setup");
        return;
    }
    auto plan = plan_window_restore(maximized, width, height);
    try {
        if (std::holds_alternative<MaximizeWindow>(plan))
            window->maximize();
        else if (auto* r = std::get_if<ResizeWindow>(&plan)) {
            // The window opens maximised, and a maximised window ignores a new size.
            window->unmaximize();
            window->set_size(static_cast<int>(std::min<std::uint32_t>(r->width, INT32_MAX)),
                             static_cast<int>(std::min<std::uint32_t>(r->height, INT32_MAX)));
        }
    } catch (...) {}
}

}  // namespace

WindowRestore plan_window_restore(const std::optional<std::string>& maximized, const std::optional<std::string>& width,
                                  const std::optional<std::string>& height) {
    if (maximized && *maximized == "1") return MaximizeWindow{};
    auto w = u32_text(width);
    auto h = u32_text(height);
    if (w && h) return ResizeWindow{std::max<std::uint32_t>(*w, 1000), std::max<std::uint32_t>(*h, 700)};
    return KeepWindow{};
}

void check_client_protocol_upgrade(infrastructure::db::Connection& db) {
    auto fail = [](const std::string& e) { log_warn("sync", "check_client_protocol_upgrade failed: " + e); };
    auto stored = infrastructure::db::settings_get_on(db, "last_client_protocol");
    if (!stored) return fail(stored.error());
    if (*stored) {
        auto n = whole_number(**stored);
        if (n && *n != kClientProtocol) {
            log_info("sync", "client protocol changed " + std::to_string(*n) + " -> " +
                                 std::to_string(kClientProtocol) + "; forcing a full resync of every workspace");
            if (auto r = db.run("DELETE FROM settings WHERE key LIKE 'sync_cursor\\_%' ESCAPE '\\'"); !r)
                return fail(r.error());
            if (auto r = db.run("DELETE FROM settings WHERE key LIKE 'sync_epoch\\_%' ESCAPE '\\'"); !r)
                return fail(r.error());
        }
    }
    if (auto r = infrastructure::db::settings_put_on(db, "last_client_protocol", std::to_string(kClientProtocol)); !r)
        return fail(r.error());
}

std::expected<void, std::string> setup_app(platform::AppHandle& app, const AreaSteps& steps) {
    const auto* context = app.app_context();
    std::string version = context ? context->package.version.text() : std::string(BREVANE_VERSION);
    if (platform::log_enabled(platform::LogLevel::Info)) {
        auto args = app.launch_args();
        if (args.empty()) args = process_args();
        log_info("startup", "Brevane " + version + " starting; os=linux " + machine() +
                                "; webview=" + app.webview_version() +
                                "; args=" + platform::quoted_list(support::redact::redact_texts(args)));
    }
    diag::set_app_version(version);

    const auto& paths = app.paths();
    if (paths.log_dir.empty()) return std::unexpected(std::string("could not resolve the application log directory"));
    diag::set_log_dir(paths.log_dir);
    diag::begin_session_marker();
    diag::record_stage("setup:begin");

    if (paths.app_data_dir.empty())
        return std::unexpected(std::string("could not resolve the application data directory"));
    auto db_file = paths.app_data_dir / "brevane.db";
    log_info("startup", "opening database " + db_file.string());
    // A file the database cannot be read from ends the start with the file
    // named and untouched; the end is a clean one, not a crash.
    auto refuse = [&](const std::string& reason) {
        auto message = infrastructure::db::unusable_database_message(db_file, reason);
        log_error("startup", message);
        diag::clear_session_marker();
        return platform::StartRefused(message);
    };
    auto vetted = infrastructure::db::vet_database_file(db_file);
    if (!vetted) throw refuse(vetted.error());
    if (*vetted) {
        auto notice = "The database " + db_file.string() + " could not be used: " + (*vetted)->why +
                      ". It was kept aside as " + (*vetted)->moved_to.string() +
                      " and Brevane started with a new, empty database. To go back to your data, put a copy "
                      "from a backup in its place while Brevane is closed.";
        log_warn("startup", notice);
        diag::add_startup_notice(std::move(notice));
    }
    auto started = std::chrono::steady_clock::now();
    auto opened = infrastructure::db::open_app_database(db_file);
    if (!opened) {
        log_error("startup", "database init failed: " + opened.error());
        throw refuse(opened.error());
    }
    std::unique_ptr<infrastructure::db::Connection> db = std::move(*opened);
    diag::record_stage("setup:db-ready");
    log_info("startup", "database ready in " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - started)
                                               .count()) +
                            " ms");

    // The areas' steps on the connection before it is shared (the change
    // log's repairs, the sync protocol check, tokens), in their fixed order.
    for (const auto& [order, step] : steps.on_database) step(*db);

    auto state = std::make_shared<rt::AppState>(std::move(db));
    app.manage(state);
    for (const auto& manage : steps.manage) manage(app);
    for (const auto& [order, step] : steps.on_started) step(app);

    restore_main_window(app, *state);
    diag::record_stage("setup:done");
    diag::start_startup_watchdog();
    return {};
}

void on_exit(platform::AppHandle& app, const AreaSteps& steps) {
    // Requests still waiting answer "Request cancelled" now, so nothing
    // waits for a slow server on the way out.
    infrastructure::http::cancel_all_http_requests();
    // Setup may have failed before AppState existed; the exit must still
    // finish quietly.
    if (app.try_state<rt::AppState>()) {
        for (const auto& [order, step] : steps.on_exit) {
            try {
                step(app);
            } catch (...) {}
        }
    }
    diag::clear_session_marker();
}

}  // namespace brevane_lib::lib
