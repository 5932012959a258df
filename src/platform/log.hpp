#pragma once
// The process's only logger: every line goes to brevane.log in the log
// directory and to standard error, as "[date][time][target][LEVEL] message"
// in UTC. Line breaks inside a target or message are written as "\n" and
// "\r", so one call is always one line. The log folder is 0700, the file
// 0600 and close-on-exec. The file never grows past 2 MiB: a write that would
// pass the limit moves it aside as brevane.log.1 (brevane.log.1 becomes .2,
// and so on up to brevane.log.4, the oldest of which goes) and starts a new
// one, so a burst of lines cannot wipe what was logged before it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace brevane_lib::platform {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::uint64_t kLogMaxBytes = 2'097'152;
inline constexpr const char* kLogFileName = "brevane.log";
// Older files kept beside the log: at most 5 files of 2 MiB in all.
inline constexpr int kLogOldFilesKept = 4;

// True when a line at `level` would be written (the maximum level is info);
// callers test it before formatting anything costly.
bool log_enabled(LogLevel level);

void log_write(LogLevel level, std::string_view target, std::string_view message);
inline void log_info(std::string_view target, std::string_view message) { log_write(LogLevel::Info, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log_write(LogLevel::Warn, target, message); }
inline void log_error(std::string_view target, std::string_view message) {
    log_write(LogLevel::Error, target, message);
}

// Opens (creating when missing) <dir>/brevane.log for appending; lines logged
// before this call are written into it first. Returns false when the file
// cannot be opened (the logger then keeps writing to standard error only).
bool set_log_dir(const std::filesystem::path& dir);
std::filesystem::path log_file_path();  // empty before set_log_dir
// The log file's descriptor (-1 before set_log_dir), for a fatal-signal
// handler that can only write(); ordinary callers use log_write.
int log_file_fd();

// Formats one line, newline included.
std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view target,
                            std::string_view message);

// The size rule for one appending file, kept apart so it can be tested alone:
// `old_files` earlier files are kept as <path>.1 (the newest) ... <path>.N.
class RotatingLogFile {
  public:
    explicit RotatingLogFile(std::filesystem::path path, std::uint64_t max_bytes = kLogMaxBytes,
                             int old_files = kLogOldFilesKept);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    bool write(std::string_view line);
    std::uint64_t size() const { return size_; }
    int fd() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    bool open_append();
    void move_aside();
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    int old_files_;
    std::uint64_t size_ = 0;
    std::FILE* file_ = nullptr;
};

// Test seams: the clock lines are stamped with, whether lines also go to
// standard error, and a sink that sees every formatted line.
void set_log_clock(std::function<std::chrono::system_clock::time_point()> clock);
void set_log_stderr(bool enabled);
void set_log_observer(std::function<void(std::string_view line)> observer);
// Closes the file and forgets buffered lines (tests start each case clean).
void reset_log_for_tests();

}  // namespace brevane_lib::platform
