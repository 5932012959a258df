#include "support/redact/redact.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

using namespace brevane_lib::support::redact;

TEST(Redact, SharedCaseTable) {
    std::ifstream in(std::string(BREVANE_SOURCE_DIR) + "/testing/redaction-cases.json");
    ASSERT_TRUE(in) << "testing/redaction-cases.json missing";
    auto cases = nlohmann::json::parse(in);
    ASSERT_GT(cases.size(), 0u);
    for (const auto& c : cases)
        EXPECT_EQ(redact_text(c.at("input").get<std::string>()), c.at("expected").get<std::string>())
            << "rule " << c.at("rule") << ": " << c.at("input");
}

TEST(Redact, LaunchArgumentsPassTheSecretRules) {
    auto out =
        redact_texts({"/usr/bin/brevane", "brevane://auth-callback?access_token=a&refresh_token=b", "brevane://invite",
                      "--token=abc", "https://x.test/a?b=c#d", "brevane://cb#id_token=abc&state=1",
                      "postgres://admin:pass@db.test/app", "Authorization: Bearer abc"});
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], "/usr/bin/brevane");
    EXPECT_EQ(out[1], "brevane://auth-callback?[REDACTED]");
    EXPECT_EQ(out[2], "brevane://invite");
    EXPECT_EQ(out[3], "--token=[REDACTED]");
    EXPECT_EQ(out[4], "https://x.test/a?[REDACTED]#d");
    EXPECT_EQ(out[5], "brevane://cb#id_token=[REDACTED]&state=1");
    EXPECT_EQ(out[6], "postgres://admin:[REDACTED]@db.test/app");
    EXPECT_EQ(out[7], "Authorization: [REDACTED]");
}

TEST(Redact, UnicodeAwareAndSafeOnBadBytes) {
    // \s follows Unicode: a no-break space ends the parameter value.
    EXPECT_EQ(redact_text("token=abc\xC2\xA0next"), "token=[REDACTED]\xC2\xA0next");
    EXPECT_EQ(redact_text("PASSWORD=x\xFFy"), "PASSWORD=[REDACTED]");
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([] {
            for (int k = 0; k < 50; ++k) EXPECT_EQ(redact_text("secret=1"), "secret=[REDACTED]");
        });
    for (auto& t : ts) t.join();
}

// What the rules hold at exit goes back to the heap. The measuring half runs in
// a fresh copy of this program, where the rules are first built after the
// exit hook was set, so they are gone by the time the hook looks.
namespace {
std::size_t g_heap_before = 0;
void report_heap_at_exit() {
    auto now = mallinfo2().uordblks;
    std::printf("held-at-exit=%zd\n", static_cast<std::ptrdiff_t>(now) - static_cast<std::ptrdiff_t>(g_heap_before));
    std::fflush(stdout);
    _exit(0);
}
}  // namespace

TEST(Redact, RulesFreeWhatTheyHoldAtExit) {
    if (std::getenv("BREVANE_REDACT_EXIT_CHILD")) {
        std::atexit(report_heap_at_exit);
        // The C library keeps exit handlers in blocks of 32 and allocates the
        // next block when one fills; the rules' own handler must not be the
        // one that needs it, or that block (about 1 KiB, freed only after the
        // report) would count as theirs. Register no-op handlers until a new
        // block has just been allocated: the rules' handler then finds room.
        for (int i = 0; i < 64; ++i) {
            auto before = mallinfo2().uordblks;
            std::atexit([] {});
            if (mallinfo2().uordblks > before) break;
        }
        g_heap_before = mallinfo2().uordblks;
        (void)redact_text("token=abc Authorization: Bearer x https://a.test/?q=1");
        std::exit(0);
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Redact.RulesFreeWhatTheyHoldAtExit";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    // Without the allocator's per-thread and small-block caches, what it
    // counts in use is what the program still holds.
    std::vector<std::string> env_text = {"BREVANE_REDACT_EXIT_CHILD=1",
                                         "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    auto at = text.find("held-at-exit=");
    ASSERT_NE(at, std::string::npos) << text;
    long held = std::stol(text.substr(at + 13));
    // The compiled rules are several kilobytes.
    EXPECT_LE(held, 0) << text;
}
