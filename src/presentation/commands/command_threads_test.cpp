// Threads the commands start for themselves get the crash handler's stack: a
// stack overflow on one still leaves the crash file of the next start.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "platform/sign_in_window.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/diag/diag.hpp"
#include "support/process/test_support/stack_eater.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace {

namespace diag = brevane_lib::support::diag;
namespace lib = brevane_lib::lib;
namespace platform = brevane_lib::platform;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A sign-in window whose opening runs out of stack on the caller's thread.
class OverflowingWindows : public platform::SignInWindows {
  public:
    void open(std::string, std::string, Done) override {
        brevane_lib::support::process::test_support::overflow_the_stack();
    }
    void close() override {}
};

// Starts a sign-in that overflows its thread's stack, and waits to be killed.
[[noreturn]] void crash_in_the_sign_in_wait(const std::filesystem::path& dir) {
    ::alarm(20);  // a handler that hangs must not hang the test
    diag::reset_for_tests();
    diag::set_log_dir(dir);
    platform::set_log_dir(dir);
    diag::record_stage("setup:done");
    diag::install_panic_hook();
    brevane_test::FakeApp app(dir);
    app.manage<platform::SignInWindows>(std::make_shared<OverflowingWindows>());
    lib::CommandTable table;
    lib::attach_areas(table, &app, {"oauth"});
    platform::Invocation inv;
    inv.cmd = "oauth2_authorize";
    inv.args = {
        {"args",
         {{"authUrl", "https://id.example/authorize"}, {"clientId", "c"}, {"redirectUri", "http://127.0.0.1:9/cb"}}}};
    inv.app = &app;
    inv.respond = [](bool, nlohmann::json) {};
    lib::invoke_dispatch(table, inv);
    for (;;) ::pause();
}

TEST(CommandThreads, AStackOverflowWhileWaitingForTheSignInLeavesTheCrashFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    platform::test_support::TempDir dir;
    EXPECT_EXIT(crash_in_the_sign_in_wait(dir.path()), ::testing::KilledBySignal(SIGSEGV), "");
    auto c = diag::parse_pending_crash(slurp(dir.path() / "pending-crash.json"));
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->payload, "fatal signal SIGSEGV");
    EXPECT_EQ(c->last_stage, "setup:done");
}

}  // namespace
