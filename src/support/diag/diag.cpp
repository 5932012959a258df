#include "support/diag/diag.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/crash_stack.hpp"
#include "platform/log.hpp"
#include "platform/private_files.hpp"
#include "support/json/strict.hpp"
#include "support/redact/redact.hpp"

namespace __gnu_cxx {
void __verbose_terminate_handler();
}

namespace brevane_lib::support::diag {

namespace sj = support::json;

namespace {

struct State {
    std::mutex once_mutex;  // guards the once-only items below
    std::optional<std::string> version;
    std::optional<std::filesystem::path> dir;
    bool previous_stored = false;
    std::optional<SessionMarker> previous;
    std::optional<std::string> started_at;

    std::mutex stage_mutex;
    std::string last_stage = "process-start";
    std::mutex stage_time_mutex;
    std::optional<std::chrono::steady_clock::time_point> stage_time;

    std::atomic<bool> reached_ready{false};
    std::atomic<bool> unclean_reported{false};
    std::mutex file_mutex;  // one session.json / crash file writer at a time
};

State& st() {
    static State* s = new State();  // never destroyed: the crash hook may run during exit
    return *s;
}

std::string read_file(const std::filesystem::path& p, bool& ok) {
    std::string out;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ok = fd >= 0;
    if (!ok) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void write_marker_now(std::string_view stage) {
    auto dir = log_dir();
    if (!dir) return;
    SessionMarker m;
    {
        std::lock_guard l(st().once_mutex);
        m.started_at = st().started_at.value_or("");
        m.app_version = st().version.value_or("");
    }
    m.last_stage = std::string(stage);
    m.pid = static_cast<std::uint32_t>(::getpid());
    m.reached_ready = st().reached_ready.load();
    std::lock_guard l(st().file_mutex);
    write_file_atomic(*dir / kSessionFile, write_session_marker(m));
}

std::string thread_name() {
    char buf[64] = {0};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "unnamed";
    return buf;
}

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_action[65];
std::atomic<bool> g_in_crash{false};

// ---- What the fatal-signal handler writes ---------------------------------
// A signal handler may not allocate, lock or format through the library: the
// fault may have hit inside malloc or while a lock was held, and on a stack
// overflow there is only the small alternate stack. So every text the record
// needs is copied into fixed buffers when it changes (the crash file's path,
// the version, the last stage), and the handler only formats numbers and
// calls write(). Each item has two slots; a writer fills the idle one and
// then publishes it, so the handler never reads a half-written text.

constexpr std::size_t kTextMax = 256;

struct FixedText {
    char text[kTextMax] = {0};
    void set(std::string_view s) {
        std::size_t n = std::min(s.size(), kTextMax - 1);
        std::memcpy(text, s.data(), n);
        text[n] = '\0';
    }
};

template <typename T>
struct Published {
    T slots[2];
    std::atomic<int> current{-1};
    // Writers are serialised by their caller's mutex.
    T& idle() { return slots[current.load() == 0 ? 1 : 0]; }
    void publish(const T& filled) { current.store(&filled == &slots[0] ? 0 : 1); }
    const T* get() const {
        int i = current.load();
        return i < 0 ? nullptr : &slots[i];
    }
};

struct CrashPaths {
    char file[PATH_MAX] = {0};
    char tmp[PATH_MAX] = {0};
};

Published<CrashPaths> g_crash_paths;   // guarded by once_mutex for writers
Published<FixedText> g_crash_version;  // guarded by once_mutex for writers
Published<FixedText> g_crash_stage;    // guarded by stage_mutex for writers

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void publish_stage(std::string_view stage) {
    auto& t = g_crash_stage.idle();
    t.set(stage);
    g_crash_stage.publish(t);
}

void publish_version(std::string_view version) {
    auto& t = g_crash_version.idle();
    t.set(version);
    g_crash_version.publish(t);
}

void publish_paths(const std::filesystem::path& dir) {
    auto file = (dir / kCrashFile).string();
    auto tmp = file + ".signal-tmp";
    if (tmp.size() >= PATH_MAX) return;
    auto& p = g_crash_paths.idle();
    std::memcpy(p.file, file.c_str(), file.size() + 1);
    std::memcpy(p.tmp, tmp.c_str(), tmp.size() + 1);
    g_crash_paths.publish(p);
}

// A bounded text buffer on the handler's stack.
struct SignalBuf {
    char data[3072];
    std::size_t n = 0;
    void put(const char* s, std::size_t len) {
        for (std::size_t i = 0; i < len && n < sizeof data; ++i) data[n++] = s[i];
    }
    void put(const char* s) {
        while (*s && n < sizeof data) data[n++] = *s++;
    }
    void put_char(char c) {
        if (n < sizeof data) data[n++] = c;
    }
    void put_num(unsigned long long v, int width = 0) {
        char d[24];
        int k = 0;
        do {
            d[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && k < 24);
        while (k < width && k < 24) d[k++] = '0';
        while (k) put_char(d[--k]);
    }
    // A JSON string body: quote, backslash and control characters escaped.
    void put_json(const char* s) {
        static const char hex[] = "0123456789abcdef";
        for (; *s; ++s) {
            auto c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                put_char('\\');
                put_char(static_cast<char>(c));
            } else if (c < 0x20) {
                put("\\u00");
                put_char(hex[c >> 4]);
                put_char(hex[c & 15]);
            } else {
                put_char(static_cast<char>(c));
            }
        }
    }
    // Line breaks would start a forged log line.
    void put_line_text(const char* s) {
        for (; *s; ++s) put_char(*s == '\n' || *s == '\r' ? ' ' : *s);
    }
};

struct CivilTime {
    long long year;
    unsigned month, day, hour, minute, second;
    long nanos;
};

// UTC calendar fields from the epoch, by arithmetic only (gmtime_r may lock).
CivilTime civil_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = ts.tv_sec;
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Days to civil date (proleptic Gregorian).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    CivilTime t{};
    t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<unsigned>(rem / 3600);
    t.minute = static_cast<unsigned>(rem / 60 % 60);
    t.second = static_cast<unsigned>(rem % 60);
    t.nanos = ts.tv_nsec;
    return t;
}

// "YYYY-MM-DD<between>hh:mm:ss".
void put_date_time(SignalBuf& b, const CivilTime& t, const char* between) {
    b.put_num(static_cast<unsigned long long>(t.year), 4);
    b.put_char('-');
    b.put_num(t.month, 2);
    b.put_char('-');
    b.put_num(t.day, 2);
    b.put(between);
    b.put_num(t.hour, 2);
    b.put_char(':');
    b.put_num(t.minute, 2);
    b.put_char(':');
    b.put_num(t.second, 2);
}

const char* fatal_signal_text(int sig) {
    switch (sig) {
        case SIGSEGV: return "fatal signal SIGSEGV";
        case SIGBUS: return "fatal signal SIGBUS";
        case SIGILL: return "fatal signal SIGILL";
        case SIGFPE: return "fatal signal SIGFPE";
        case SIGABRT: return "fatal signal SIGABRT";
    }
    return "fatal signal";
}

void write_all_fd(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe: fixed buffers, clock_gettime, prctl, open, write, fsync,
// close and rename only.
void write_signal_crash(int sig) {
    int saved_errno = errno;
    CivilTime now = civil_now();
    const FixedText* stage = g_crash_stage.get();
    const FixedText* version = g_crash_version.get();
    const char* stage_text = stage ? stage->text : "process-start";
    const char* version_text = version ? version->text : "";
    const char* payload = fatal_signal_text(sig);
    char thread[32] = {0};
    if (::prctl(PR_GET_NAME, thread, 0, 0, 0) != 0 || thread[0] == '\0') std::memcpy(thread, "unnamed", 8);

    // The log line, as the logger formats it.
    SignalBuf line;
    line.put_char('[');
    put_date_time(line, now, "][");
    line.put("][panic][ERROR] panic at signal:");
    line.put_num(static_cast<unsigned>(sig));
    line.put(": ");
    line.put(payload);
    line.put(" (last stage: ");
    line.put_line_text(stage_text);
    line.put(")\n");
    write_all_fd(2, line.data, line.n);
    if (int fd = platform::log_file_fd(); fd >= 0) write_all_fd(fd, line.data, line.n);

    const CrashPaths* paths = g_crash_paths.get();
    if (paths) {
        SignalBuf rec;
        rec.put("{\"occurred_at\":\"");
        put_date_time(rec, now, "T");
        if (now.nanos > 0) {
            long frac = now.nanos;
            int digits = 9;
            while (frac % 10 == 0) {
                frac /= 10;
                --digits;
            }
            rec.put_char('.');
            rec.put_num(static_cast<unsigned long long>(frac), digits);
        }
        rec.put("Z\",\"payload\":\"");
        rec.put_json(payload);
        rec.put("\",\"location\":\"signal:");
        rec.put_num(static_cast<unsigned>(sig));
        rec.put("\",\"last_stage\":\"");
        rec.put_json(stage_text);
        rec.put("\",\"thread\":\"");
        rec.put_json(thread);
        rec.put("\",\"app_version\":\"");
        rec.put_json(version_text);
        rec.put("\"}");
        int fd = ::open(paths->tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            write_all_fd(fd, rec.data, rec.n);
            ::fsync(fd);
            ::close(fd);
            ::rename(paths->tmp, paths->file);
        }
    }
    errno = saved_errno;
}

void on_terminate() {
    std::string message = "non-string panic payload";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            message = ex.what();
        } catch (const std::string& s) {
            message = s;
        } catch (const char* s) {
            message = s;
        } catch (...) {}
    } else {
        message = "terminate called without an active exception";
    }
    if (!g_in_crash.exchange(true)) record_crash(message, "unknown:0");
    // The library's default handler prints the exception text unmasked; the
    // crash line above already said everything, so it is skipped.
    if (g_previous_terminate && g_previous_terminate != __gnu_cxx::__verbose_terminate_handler) g_previous_terminate();
    std::abort();
}

void on_fatal_signal(int sig) {
    if (!g_in_crash.exchange(true)) write_signal_crash(sig);
    // Hand over to what was installed before (the default action unless
    // someone else had a handler) and let it end the process.
    if (sig > 0 && sig < 65)
        ::sigaction(sig, &g_previous_action[sig], nullptr);
    else
        ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns / 1'000'000'000;
    auto frac = ns % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac) {
        char f[16];
        std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
        std::string fs = f;
        while (fs.back() == '0') fs.pop_back();
        out += fs;
    }
    return out + "Z";
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view text) {
    auto tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void set_app_version(std::string version) {
    std::lock_guard l(st().once_mutex);
    if (st().version) return;
    publish_version(version);
    st().version = std::move(version);
}

std::string app_version() {
    std::lock_guard l(st().once_mutex);
    return st().version.value_or("");
}

void set_log_dir(const std::filesystem::path& dir) {
    (void)platform::make_private_dir(dir);
    std::lock_guard l(st().once_mutex);
    if (st().dir) return;
    publish_paths(dir);
    st().dir = dir;
}

std::optional<std::filesystem::path> log_dir() {
    std::lock_guard l(st().once_mutex);
    return st().dir;
}

std::string write_session_marker(const SessionMarker& m) {
    sj::Ordered o;
    o["started_at"] = m.started_at;
    o["last_stage"] = m.last_stage;
    o["app_version"] = m.app_version;
    o["pid"] = m.pid;
    o["reached_ready"] = m.reached_ready;
    return sj::write_ordered(o);
}

std::string write_pending_crash(const PendingCrash& c) {
    sj::Ordered o;
    o["occurred_at"] = c.occurred_at;
    o["payload"] = c.payload;
    o["location"] = c.location;
    o["last_stage"] = c.last_stage;
    o["thread"] = c.thread;
    o["app_version"] = c.app_version;
    return sj::write_ordered(o);
}

std::expected<SessionMarker, std::string> parse_session_marker(std::string_view text) {
    auto doc = sj::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    auto r = sj::RecordReader::open(*doc, "SessionMarker",
                                    {"started_at", "last_stage", "app_version", "pid", "reached_ready"});
    if (!r) return std::unexpected(r.error());
    SessionMarker m;
    auto a = r->req_text("started_at");
    if (!a) return std::unexpected(a.error());
    auto b = r->req_text("last_stage");
    if (!b) return std::unexpected(b.error());
    auto c = r->req_text("app_version");
    if (!c) return std::unexpected(c.error());
    auto d = r->req_u32("pid");
    if (!d) return std::unexpected(d.error());
    const sj::Json* ready = r->field("reached_ready");
    if (ready) {
        auto f = sj::as_flag(*ready);
        if (!f) return std::unexpected(f.error());
        m.reached_ready = *f;
    }
    m.started_at = *a;
    m.last_stage = *b;
    m.app_version = *c;
    m.pid = *d;
    return m;
}

std::expected<PendingCrash, std::string> parse_pending_crash(std::string_view text) {
    auto doc = sj::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    static const std::vector<std::string_view> fields{"occurred_at", "payload", "location",
                                                      "last_stage",  "thread",  "app_version"};
    auto r = sj::RecordReader::open(*doc, "PendingCrash", fields);
    if (!r) return std::unexpected(r.error());
    std::string* slots[6];
    PendingCrash c;
    slots[0] = &c.occurred_at;
    slots[1] = &c.payload;
    slots[2] = &c.location;
    slots[3] = &c.last_stage;
    slots[4] = &c.thread;
    slots[5] = &c.app_version;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto v = r->req_text(fields[i]);
        if (!v) return std::unexpected(v.error());
        *slots[i] = std::move(*v);
    }
    return c;
}

void begin_session_marker() {
    auto dir = log_dir();
    if (!dir) return;
    bool ok = false;
    std::string text = read_file(*dir / kSessionFile, ok);
    std::optional<SessionMarker> previous;
    if (ok) {
        auto m = parse_session_marker(text);
        if (m) previous = std::move(*m);
    }
    if (previous)
        platform::log_warn("startup",
                           "previous session did not exit cleanly (last stage: " + previous->last_stage + ")");
    {
        std::lock_guard l(st().once_mutex);
        if (!st().previous_stored) {
            st().previous_stored = true;
            st().previous = previous;
        }
        if (!st().started_at) st().started_at = rfc3339(std::chrono::system_clock::now());
    }
    std::string stage;
    {
        std::lock_guard l(st().stage_mutex);
        stage = st().last_stage;
    }
    write_marker_now(stage);
}

void record_stage(std::string_view stage) {
    std::string suffix;
    {
        std::lock_guard l(st().stage_time_mutex);
        if (st().stage_time) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            *st().stage_time)
                          .count();
            suffix = " (+" + std::to_string(ms) + " ms)";
        }
    }
    platform::log_info("startup", "stage: " + std::string(stage) + suffix);
    {
        std::lock_guard l(st().stage_mutex);
        st().last_stage = std::string(stage);
        publish_stage(stage);
    }
    {
        std::lock_guard l(st().stage_time_mutex);
        st().stage_time = std::chrono::steady_clock::now();
    }
    if (stage == "frontend:ready") st().reached_ready = true;
    write_marker_now(stage);
}

std::string current_stage() {
    std::lock_guard l(st().stage_mutex);
    return st().last_stage;
}

void clear_session_marker() {
    auto dir = log_dir();
    if (!dir) return;
    std::lock_guard l(st().file_mutex);
    std::error_code ec;
    std::filesystem::remove(*dir / kSessionFile, ec);
}

bool previous_session_stored() {
    std::lock_guard l(st().once_mutex);
    return st().previous_stored;
}

std::optional<SessionMarker> previous_session() {
    std::lock_guard l(st().once_mutex);
    return st().previous;
}

bool take_unclean_exit_reported() { return st().unclean_reported.exchange(true); }

namespace {
std::mutex g_notices_mu;
std::vector<std::string> g_notices;
}  // namespace

void add_startup_notice(std::string text) {
    std::lock_guard lock(g_notices_mu);
    g_notices.push_back(std::move(text));
}

std::vector<std::string> startup_notices() {
    std::lock_guard lock(g_notices_mu);
    return g_notices;
}

void startup_watchdog(std::chrono::milliseconds warn_after, std::chrono::milliseconds error_after) {
    auto message = [] {
        return "watchdog: frontend has not reported ready; last stage reached = " + current_stage() +
               ". If the window is white and unresponsive, this is where startup stopped.";
    };
    std::this_thread::sleep_for(warn_after);
    if (current_stage() == "frontend:ready") return;
    platform::log_warn("startup", message());
    std::this_thread::sleep_for(error_after - warn_after);
    if (current_stage() == "frontend:ready") return;
    platform::log_error("startup", message());
}

void start_startup_watchdog() {
    try {
        std::thread t([] {
            pthread_setname_np(pthread_self(), "startup-watchd");
            install_crash_stack_for_this_thread();
            startup_watchdog(std::chrono::seconds(20), std::chrono::seconds(60));
        });
        t.detach();
    } catch (...) {}
}

void record_crash(std::string_view message, std::string_view location) {
    std::string masked = redact::redact_text(message);
    std::string stage = current_stage();
    platform::log_error("panic", "panic at " + std::string(location) + ": " + masked + " (last stage: " + stage + ")");
    auto dir = log_dir();
    if (!dir) return;
    PendingCrash c{
        rfc3339(std::chrono::system_clock::now()), masked, std::string(location), stage, thread_name(), app_version()};
    std::lock_guard l(st().file_mutex);
    write_file_atomic(*dir / kCrashFile, write_pending_crash(c));
}

void install_crash_stack_for_this_thread() { platform::install_crash_stack_for_this_thread(); }

void install_panic_hook() {
    {
        std::lock_guard l(st().stage_mutex);
        publish_stage(st().last_stage);
    }
    install_crash_stack_for_this_thread();
    g_previous_terminate = std::set_terminate(on_terminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        ::sigaction(sig, &sa, &g_previous_action[sig]);
    }
}

void reset_for_tests() {
    {
        std::lock_guard lock(g_notices_mu);
        g_notices.clear();
    }
    auto& s = st();
    {
        std::lock_guard l(s.once_mutex);
        s.version.reset();
        s.dir.reset();
        s.previous_stored = false;
        s.previous.reset();
        s.started_at.reset();
        g_crash_paths.current.store(-1);
        g_crash_version.current.store(-1);
    }
    {
        std::lock_guard l(s.stage_mutex);
        s.last_stage = "process-start";
        publish_stage(s.last_stage);
    }
    {
        std::lock_guard l(s.stage_time_mutex);
        s.stage_time.reset();
    }
    s.reached_ready = false;
    s.unclean_reported = false;
    g_in_crash = false;
}

}  // namespace brevane_lib::support::diag
