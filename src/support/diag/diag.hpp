#pragma once
// Start-up diagnostics: the stage log lines, the session marker
// (session.json, removed only at a clean exit), the crash file
// (pending-crash.json) and the start-up watchdog. Every file operation
// ignores its own failure; files are written whole through a temporary
// file and a rename, one writer at a time.
//
// Crash capture: install_panic_hook() installs a std::terminate handler
// (uncaught exceptions, noexcept violations) and handlers for the fatal
// signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Both write the crash
// file and then hand over to what was installed before (the previous
// terminate handler, or the default signal action re-raised). The signal
// handler runs on an alternate stack (so a stack overflow is recorded too)
// and is async-signal-safe: the record's texts are prepared when they change
// and the handler only formats numbers and write()s.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace brevane_lib::support::diag {

struct SessionMarker {
    std::string started_at;
    std::string last_stage;
    std::string app_version;
    std::uint32_t pid = 0;
    bool reached_ready = false;
};

struct PendingCrash {
    std::string occurred_at;
    std::string payload;
    std::string location;
    std::string last_stage;
    std::string thread;
    std::string app_version;
};

inline constexpr const char* kSessionFile = "session.json";
inline constexpr const char* kCrashFile = "pending-crash.json";

// Once-only items.
void set_app_version(std::string version);
std::string app_version();
void set_log_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> log_dir();

void begin_session_marker();
void record_stage(std::string_view stage);
std::string current_stage();
void clear_session_marker();

// Whether begin_session_marker ran with a log directory, and what it found.
bool previous_session_stored();
std::optional<SessionMarker> previous_session();
// Sets the unclean-exit-reported flag and gives its previous value.
bool take_unclean_exit_reported();

// What this start has to tell the user once the page is up (a database
// file kept aside, an import that did not finish), in the order noted.
void add_startup_notice(std::string text);
std::vector<std::string> startup_notices();

void start_startup_watchdog();
// The watchdog's body, with its two waits as parameters (20 s and 60 s in
// the program).
void startup_watchdog(std::chrono::milliseconds warn_after, std::chrono::milliseconds error_after);

void install_panic_hook();
// The fatal-signal handler's alternate stack for the calling thread (the
// thread that calls install_panic_hook gets one); the same as
// platform::install_crash_stack_for_this_thread, which threads of the
// platform layer call when they start.
void install_crash_stack_for_this_thread();
// What the crash hook does for one failure: log it and write the crash file.
void record_crash(std::string_view message, std::string_view location);

// Strict readers of the two files' texts.
std::expected<SessionMarker, std::string> parse_session_marker(std::string_view text);
std::expected<PendingCrash, std::string> parse_pending_crash(std::string_view text);
std::string write_session_marker(const SessionMarker& m);
std::string write_pending_crash(const PendingCrash& c);

// RFC 3339 in UTC, fraction without trailing zeros.
std::string rfc3339(std::chrono::system_clock::time_point t);

// Writes text to path through "<path>.tmp" and a rename; false on failure.
bool write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Forgets all process-wide state (tests only).
void reset_for_tests();

}  // namespace brevane_lib::support::diag
