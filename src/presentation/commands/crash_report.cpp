#include "presentation/commands/crash_report.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "commands/areas.gen.hpp"
#include "commands/args/crash_report.gen.hpp"
#include "lib/area.hpp"
#include "platform/application.hpp"
#include "platform/log.hpp"
#include "support/diag/diag.hpp"
#include "support/process/spawn.hpp"
#include "support/redact/redact.hpp"
#include "support/text/utf8.hpp"
#include "support/version/version.hpp"
#include "support/process/own_files.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace diag = support::diag;

namespace {

// Runs a program (no shell) and gives its exit status, or -1.
int run_program(const std::vector<std::string>& argv) {
    auto pid = support::process::spawn_program(argv);
    return pid ? support::process::wait_program(*pid) : -1;
}

std::string file_uri(const std::filesystem::path& p) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string arch() {
    struct utsname u {};
    if (uname(&u) == 0) return u.machine;
    return "x86_64";
}

}  // namespace

nlohmann::ordered_json pending_crash_report() {
    using Report = nlohmann::ordered_json;
    if (auto dir = diag::log_dir()) {
        support::process::InFile in(*dir / diag::kCrashFile);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (auto c = diag::parse_pending_crash(ss.str())) {
                return Report{{"kind", "panic"},
                              {"occurredAt", c->occurred_at},
                              {"summary", "panic at " + c->location + ": " + c->payload},
                              {"location", c->location},
                              {"lastStage", c->last_stage},
                              {"thread", c->thread},
                              {"previousExitUnclean", true}};
            }
        }
    }
    if (diag::take_unclean_exit_reported()) return nullptr;
    if (!diag::previous_session_stored()) return nullptr;
    auto prev = diag::previous_session();
    if (!prev || prev->reached_ready || prev->last_stage == "frontend:ready") return nullptr;
    return Report{{"kind", "unclean_exit"},
                  {"occurredAt", ""},
                  {"summary", "Brevane did not start correctly last time (last stage: " + prev->last_stage + ")"},
                  {"location", ""},
                  {"lastStage", prev->last_stage},
                  {"thread", ""},
                  {"previousExitUnclean", true}};
}

std::string read_log_tail(const std::filesystem::path& dir, std::optional<std::uint64_t> max_bytes) {
    std::uint64_t limit = (max_bytes && *max_bytes < kLogTailMax) ? *max_bytes : kLogTailMax;
    support::process::InFile in(dir / platform::kLogFileName);
    if (!in) return "";
    std::error_code ec;
    auto size = std::filesystem::file_size(dir / platform::kLogFileName, ec);
    if (ec) return "";
    std::uint64_t start = size > limit ? size - limit : 0;
    in.seekg(static_cast<std::streamoff>(start));
    if (!in) return "";
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::string text = support::text::utf8_lossy(bytes);
    if (size > limit) {
        auto nl = text.find('\n');
        if (nl != std::string::npos) text.erase(0, nl + 1);
    }
    return support::redact::redact_text(text);
}

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_crash_report(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::app_diagnostics>([](CommandCall& call, const cmd::app_diagnostics::Args&) -> Outcome {
        std::string version = diag::app_version();
        if (version.empty()) version = BREVANE_VERSION;
        std::string webview = "unknown (no webview)";
        if (auto* app = call.app_ptr()) {
            if (const auto* context = app->app_context()) version = context->package.version.text();
            webview = app->webview_version();
        }
        nlohmann::ordered_json log_path = nullptr;
        if (auto dir = diag::log_dir()) log_path = support::text::utf8_lossy((*dir / platform::kLogFileName).string());
        // Members in the record's order.
        return lib::ordered_answer(nlohmann::ordered_json{{"os", "linux"},
                                                          {"arch", arch()},
                                                          {"appVersion", version},
                                                          {"webviewVersion", webview},
                                                          {"logPath", log_path}});
    });
    table.bind<cmd::crash_report_pending>([](CommandCall&, const cmd::crash_report_pending::Args&) -> Outcome {
        return lib::ordered_answer(pending_crash_report());
    });
    // What the start had to tell the user (a database file kept aside, an
    // import that did not finish), shown by the page until dismissed.
    table.bind<cmd::startup_notices>(
        [](CommandCall&, const cmd::startup_notices::Args&) -> Outcome { return Json(diag::startup_notices()); });
    table.bind<cmd::crash_report_discard>([](CommandCall&, const cmd::crash_report_discard::Args&) -> Outcome {
        if (auto dir = diag::log_dir()) {
            std::error_code ec;
            std::filesystem::remove(*dir / diag::kCrashFile, ec);
        }
        return Json(nullptr);
    });
    table.bind<cmd::crash_report_read_log_tail>(
        [](CommandCall&, const cmd::crash_report_read_log_tail::Args& a) -> Outcome {
            auto dir = diag::log_dir();
            if (!dir) return Json("");
            return Json(read_log_tail(*dir, a.max_bytes));
        });
    table.bind<cmd::crash_report_reveal_log>([](CommandCall&, const cmd::crash_report_reveal_log::Args&) -> Outcome {
        auto dir = diag::log_dir();
        if (!dir) return std::unexpected(std::string("log directory not initialized"));
        std::error_code ec;
        auto file = std::filesystem::canonical(*dir / platform::kLogFileName, ec);
        if (!ec) {
            int rc = run_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                                  "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(file) + "']", ""});
            if (rc == 0) return Json(nullptr);
        }
        auto folder = ec ? *dir : file.parent_path();
        if (folder.empty()) folder = *dir;
        int rc = run_program({"xdg-open", folder.string()});
        if (rc != 0)
            return std::unexpected(
                "could not open the file manager for " + folder.string() +
                (rc < 0 ? std::string(" (xdg-open not found)") : " (xdg-open exited with " + std::to_string(rc) + ")"));
        return Json(nullptr);
    });
    table.bind<cmd::crash_report_test_panic>(
        [](CommandCall&, const cmd::crash_report_test_panic::Args&) -> Outcome { return Json(nullptr); });
}
