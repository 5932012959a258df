#include "platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/private_files.hpp"

namespace brevane_lib::platform {
namespace {

// Lines logged before the log directory is known; flushed into the file by
// set_log_dir so the first start-up stages are not lost.
constexpr std::size_t kEarlyLinesKept = 512;

struct Logger {
    std::mutex mutex;
    std::unique_ptr<RotatingLogFile> file;
    std::deque<std::string> early;
    bool to_stderr = true;
    std::function<std::chrono::system_clock::time_point()> clock;
    std::function<void(std::string_view)> observer;
};

// The open log file's descriptor, for the fatal-signal handler, which may
// take no lock.
std::atomic<int> g_log_fd{-1};

// A logged text is one line whatever it holds: a caller (the page's debug_log,
// a server's error text) cannot start a line that looks like the program's own.
void append_one_line(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
}

Logger& logger() {
    static Logger* l = new Logger();  // never destroyed: logging works during exit
    return *l;
}

const char* level_word(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

}  // namespace

bool log_enabled(LogLevel level) { return static_cast<int>(level) <= static_cast<int>(LogLevel::Info); }

std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view target,
                            std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line;
    line.reserve(40 + target.size() + message.size());
    line += stamp;
    line += '[';
    append_one_line(line, target);
    line += "][";
    line += level_word(level);
    line += "] ";
    append_one_line(line, message);
    line += '\n';
    return line;
}

RotatingLogFile::RotatingLogFile(std::filesystem::path path, std::uint64_t max_bytes, int old_files)
    : path_(std::move(path)), max_bytes_(max_bytes), old_files_(old_files) {
    open_append();
}

RotatingLogFile::~RotatingLogFile() {
    if (file_) std::fclose(file_);
}

bool RotatingLogFile::open_append() {
    // Close-on-exec so programs the app starts (xdg-open and what it runs)
    // do not inherit the log; 0600 since log lines name the user's files and
    // hosts; a link planted at the log's name is not followed.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

int RotatingLogFile::fd() const { return file_ ? ::fileno(file_) : -1; }

// <path>.N goes, each <path>.K becomes <path>.K+1 and the file itself
// <path>.1. Renames replace names and follow no link; without older files
// kept the file is simply removed.
void RotatingLogFile::move_aside() {
    auto numbered = [&](int k) {
        auto p = path_;
        p += "." + std::to_string(k);
        return p;
    };
    std::error_code ec;
    if (old_files_ <= 0) {
        std::filesystem::remove(path_, ec);
        return;
    }
    std::filesystem::remove(numbered(old_files_), ec);
    for (int k = old_files_ - 1; k >= 1; --k) std::filesystem::rename(numbered(k), numbered(k + 1), ec);
    std::filesystem::rename(path_, numbered(1), ec);
    // A file that cannot be moved is begun anew rather than grown past the limit.
    if (ec) std::filesystem::remove(path_, ec);
}

bool RotatingLogFile::write(std::string_view line) {
    if (!file_ && !open_append()) return false;
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
        std::fclose(file_);
        file_ = nullptr;
        move_aside();
        if (!open_append()) return false;
        size_ = 0;
    }
    bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
    std::fflush(file_);
    size_ += line.size();
    return ok;
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) return;
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    auto now = l.clock ? l.clock() : std::chrono::system_clock::now();
    std::string line = format_log_line(now, level, target, message);
    if (l.to_stderr) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (l.file) {
        l.file->write(line);
        g_log_fd.store(l.file->fd());
    } else {
        if (l.early.size() == kEarlyLinesKept) l.early.pop_front();
        l.early.push_back(line);
    }
    if (l.observer) l.observer(line);
}

bool set_log_dir(const std::filesystem::path& dir) {
    (void)make_private_dir(dir);
    auto file = std::make_unique<RotatingLogFile>(dir / kLogFileName);
    if (!file->is_open()) return false;
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    for (const auto& line : l.early) file->write(line);
    l.early.clear();
    l.file = std::move(file);
    g_log_fd.store(l.file->fd());
    return true;
}

int log_file_fd() { return g_log_fd.load(); }

std::filesystem::path log_file_path() {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    return l.file ? l.file->path() : std::filesystem::path{};
}

void set_log_clock(std::function<std::chrono::system_clock::time_point()> clock) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.clock = std::move(clock);
}

void set_log_stderr(bool enabled) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.to_stderr = enabled;
}

void set_log_observer(std::function<void(std::string_view)> observer) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.observer = std::move(observer);
}

void reset_log_for_tests() {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    g_log_fd.store(-1);
    l.file.reset();
    l.early.clear();
}

}  // namespace brevane_lib::platform
