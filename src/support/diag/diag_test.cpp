#include "support/diag/diag.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "app_context.hpp"
#include "platform/application.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/process/test_support/stack_eater.hpp"

namespace diag = brevane_lib::support::diag;
namespace platform = brevane_lib::platform;
using platform::test_support::TempDir;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Diag : public ::testing::Test {
  protected:
    void SetUp() override {
        diag::reset_for_tests();
        platform::reset_log_for_tests();
        platform::set_log_stderr(false);
        platform::set_log_observer([this](std::string_view line) {
            std::lock_guard l(m);
            lines.emplace_back(line);
        });
    }
    void TearDown() override {
        platform::set_log_observer(nullptr);
        diag::reset_for_tests();
    }
    std::vector<std::string> grab() {
        std::lock_guard l(m);
        return lines;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(Diag, StageLinesCarryTheTimeSinceThePreviousStage) {
    diag::record_stage("setup:begin");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    diag::record_stage("setup:done");
    auto l = grab();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("[startup][INFO] stage: setup:begin\n"), std::string::npos) << l[0];
    std::smatch mt;
    ASSERT_TRUE(std::regex_search(l[1], mt, std::regex(R"(stage: setup:done \(\+(\d+) ms\)\n$)"))) << l[1];
    EXPECT_GE(std::stoi(mt[1]), 120);
    EXPECT_EQ(diag::current_stage(), "setup:done");
}

TEST_F(Diag, SessionMarkerLifecycle) {
    TempDir dir;
    auto logs = dir.path() / "a" / "logs";
    diag::set_app_version("0.10.0");
    diag::set_log_dir(logs);
    diag::set_log_dir(dir.path() / "other");  // the first directory stays
    EXPECT_EQ(*diag::log_dir(), logs);
    diag::begin_session_marker();
    EXPECT_TRUE(diag::previous_session_stored());
    EXPECT_FALSE(diag::previous_session().has_value());
    auto m = diag::parse_session_marker(slurp(logs / "session.json"));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->last_stage, "process-start");
    EXPECT_EQ(m->app_version, "0.10.0");
    EXPECT_EQ(m->pid, static_cast<std::uint32_t>(getpid()));
    diag::record_stage("setup:done");
    auto text = slurp(logs / "session.json");
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{"started_at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z","last_stage":"setup:done",)"
                         R"("app_version":"0.10.0","pid":\d+,"reached_ready":false\})")))
        << text;
    diag::record_stage("frontend:ready");
    EXPECT_TRUE(diag::parse_session_marker(slurp(logs / "session.json"))->reached_ready);
    EXPECT_FALSE(std::filesystem::exists(logs / "session.json.tmp"));
    diag::clear_session_marker();
    EXPECT_FALSE(std::filesystem::exists(logs / "session.json"));
}

TEST_F(Diag, LeftOverMarkerIsReportedOnce) {
    TempDir dir;
    std::ofstream(dir.path() / "session.json")
        << R"({"started_at":"x","last_stage":"setup:db-ready","app_version":"1","pid":3,"reached_ready":true})";
    diag::set_log_dir(dir.path());
    diag::begin_session_marker();
    auto prev = diag::previous_session();
    ASSERT_TRUE(prev.has_value());
    EXPECT_EQ(prev->last_stage, "setup:db-ready");
    auto l = grab();
    ASSERT_FALSE(l.empty());
    EXPECT_NE(l[0].find("[WARN] previous session did not exit cleanly (last stage: setup:db-ready)"),
              std::string::npos);
    EXPECT_FALSE(diag::take_unclean_exit_reported());
    EXPECT_TRUE(diag::take_unclean_exit_reported());
}

TEST(DiagFiles, StrictReadingOfMarkersAndCrashFiles) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"started_at":"a","last_stage":"b","app_version":"c","pid":1})", true},  // reached_ready may be missing
        {R"({"started_at":"a","last_stage":"b","app_version":"c"})", false},
        {R"({"started_at":"a","last_stage":"b","app_version":"c","pid":-1})", false},
        {R"({"started_at":"a","last_stage":"b","last_stage":"b","app_version":"c","pid":1})", false},
        {R"({"started_at":"a","last_stage":"b","app_version":"c","pid":1} x)", false},
        {R"({"started_at":"a","last_stage":"b","app_version":"c","pid":1,"other":0}  )", true},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(diag::parse_session_marker(c.text).has_value(), c.ok) << c.text;
    diag::PendingCrash pc{"t", "p", "f.cpp:1", "s", "main", "v"};
    auto back = diag::parse_pending_crash(diag::write_pending_crash(pc));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->location, "f.cpp:1");
    EXPECT_FALSE(diag::parse_pending_crash(R"({"occurred_at":"t"})").has_value());
}

TEST(DiagFiles, Rfc3339TrimsTheFraction) {
    using namespace std::chrono;
    system_clock::time_point t{seconds(1)};
    EXPECT_EQ(diag::rfc3339(t), "1970-01-01T00:00:01Z");
    EXPECT_EQ(diag::rfc3339(t + milliseconds(999)), "1970-01-01T00:00:01.999Z");
    EXPECT_EQ(diag::rfc3339(t + nanoseconds(120)), "1970-01-01T00:00:01.00000012Z");
}

TEST_F(Diag, CrashRecordMasksSecretsAndKeepsTheLast) {
    TempDir dir;
    diag::set_log_dir(dir.path());
    diag::record_stage("setup:done");
    diag::record_crash("first", "a.cpp:1");
    diag::record_crash("auth failed: bearer abc.def", "b.cpp:2");
    auto c = diag::parse_pending_crash(slurp(dir.path() / "pending-crash.json"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->payload, "auth failed: Bearer [REDACTED]");
    EXPECT_EQ(c->location, "b.cpp:2");
    EXPECT_EQ(c->last_stage, "setup:done");
    auto l = grab();
    EXPECT_NE(l.back().find("[panic][ERROR] panic at b.cpp:2: auth failed: Bearer [REDACTED] (last stage: setup:done)"),
              std::string::npos)
        << l.back();
}

TEST(DiagCrash, UncaughtExceptionWritesTheCrashFile) {
    TempDir dir;
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    EXPECT_DEATH(
        {
            diag::reset_for_tests();
            diag::set_log_dir(dir.path());
            diag::install_panic_hook();
            std::thread t([] {
                pthread_setname_np(pthread_self(), "worker-x");
                throw std::runtime_error("password=hunter2 lost");
            });
            t.join();
        },
        "");
    auto c = diag::parse_pending_crash(slurp(dir.path() / "pending-crash.json"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->payload, "password=[REDACTED] lost");
    EXPECT_EQ(c->thread, "worker-x");
}

TEST_F(Diag, WatchdogWarnsThenErrsUntilReady) {
    diag::record_stage("setup:done");
    diag::startup_watchdog(std::chrono::milliseconds(10), std::chrono::milliseconds(20));
    auto l = grab();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l[1].find("[WARN] watchdog: frontend has not reported ready; last stage reached = setup:done. If the "
                        "window is white and unresponsive, this is where startup stopped."),
              std::string::npos);
    EXPECT_NE(l[2].find("[ERROR] watchdog: frontend has not reported ready"), std::string::npos);
    diag::record_stage("frontend:ready");
    diag::startup_watchdog(std::chrono::milliseconds(1), std::chrono::milliseconds(2));
    EXPECT_EQ(grab().size(), 4u);
}

TEST(DiagCrash, FatalSignalWritesTheCrashFile) {
    TempDir dir;
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            diag::reset_for_tests();
            diag::set_log_dir(dir.path());
            diag::record_stage("setup:db-ready");
            diag::install_panic_hook();
            ::raise(SIGSEGV);
        },
        "");
    auto c = diag::parse_pending_crash(slurp(dir.path() / "pending-crash.json"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->payload, "fatal signal SIGSEGV");
    EXPECT_EQ(c->location, "signal:11");
    EXPECT_EQ(c->last_stage, "setup:db-ready");
}

namespace {

using brevane_lib::support::process::test_support::overflow_the_stack;

void* overflow_on_small_thread(void*) {
    pthread_setname_np(pthread_self(), "deep-worker");
    diag::install_crash_stack_for_this_thread();
    overflow_the_stack();
    return nullptr;
}

enum class Where { main, small_thread, pool };

void crash_by_overflow(const std::filesystem::path& dir, Where where) {
    ::alarm(20);  // a handler that hangs must not hang the test
    diag::reset_for_tests();
    diag::set_app_version("9.9.9");
    diag::set_log_dir(dir);
    platform::set_log_dir(dir);
    diag::record_stage("setup:done");
    diag::install_panic_hook();
    if (where == Where::pool) {
        // A task on the program's worker pool, whose threads nobody names or
        // prepares: the pool itself must give them the handler's stack.
        auto context = brevane_config::build_app_context(
            brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
        platform::Application app(context, {}, {}, {"brevane"});
        app.spawn([] { overflow_the_stack(); });
        ::pause();
    } else if (where == Where::small_thread) {
        // A thread of its own with a small stack, as the program's workers have.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t t;
        pthread_create(&t, &attr, overflow_on_small_thread, nullptr);
        pthread_join(t, nullptr);
    } else {
        rlimit lim{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_STACK, &lim);
        overflow_the_stack();
    }
}

}  // namespace

TEST(DiagCrash, AStackOverflowStillLeavesTheCrashFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (Where where : {Where::main, Where::small_thread, Where::pool}) {
        bool on_worker = where == Where::small_thread;
        TempDir dir;
        EXPECT_EXIT(crash_by_overflow(dir.path(), where), ::testing::KilledBySignal(SIGSEGV), "");
        auto c = diag::parse_pending_crash(slurp(dir.path() / "pending-crash.json"));
        ASSERT_TRUE(c.has_value()) << static_cast<int>(where) << ": " << c.error();
        EXPECT_EQ(c->payload, "fatal signal SIGSEGV");
        EXPECT_EQ(c->location, "signal:11");
        EXPECT_EQ(c->last_stage, "setup:done");
        EXPECT_EQ(c->app_version, "9.9.9");
        if (on_worker) EXPECT_EQ(c->thread, "deep-worker");
        EXPECT_TRUE(std::regex_match(c->occurred_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")))
            << c->occurred_at;
        auto log = slurp(dir.path() / "brevane.log");
        EXPECT_NE(log.find("[panic][ERROR] panic at signal:11: fatal signal SIGSEGV (last stage: setup:done)\n"),
                  std::string::npos)
            << log;
    }
}

TEST(DiagCrash, TheSignalHandlerTakesNoLock) {
    // The fault hits while the logger's lock is held (here: inside the line
    // observer). A handler that logged through the logger would wait forever.
    TempDir dir;
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            ::alarm(10);
            diag::reset_for_tests();
            diag::set_log_dir(dir.path());
            diag::install_panic_hook();
            platform::set_log_stderr(false);
            platform::set_log_observer([](std::string_view) { ::raise(SIGSEGV); });
            platform::log_info("x", "y");
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    auto c = diag::parse_pending_crash(slurp(dir.path() / "pending-crash.json"));
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->payload, "fatal signal SIGSEGV");
}
