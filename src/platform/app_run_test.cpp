#include "platform/app_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/log.hpp"
#include "support/redact/redact.hpp"

using namespace brevane_lib::platform;

TEST(LaunchOptions, FlagsAndLinks) {
    auto o = parse_launch_options(
        {"brevane", "--browser", "--port", "8123", "brevane://invite?token=x", "--print-url-file=/tmp/u"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->browser);
    EXPECT_EQ(o->port, 8123);
    EXPECT_TRUE(o->port_given);
    EXPECT_EQ(o->print_url_file, "/tmp/u");
    EXPECT_EQ(o->argv.size(), 6u);
    auto d = parse_launch_options({"brevane"});
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->browser);
    EXPECT_EQ(d->port, 0);
    EXPECT_FALSE(d->port_given);
    for (auto bad : std::vector<std::vector<std::string>>{{"brevane", "--port"},
                                                          {"brevane", "--port", "x"},
                                                          {"brevane", "--port", "70000"},
                                                          {"brevane", "--port", "-1"},
                                                          {"brevane", "--frobnicate"}}) {
        EXPECT_FALSE(parse_launch_options(bad)) << bad.back();
    }
}

TEST(BrowserPort, IsRememberedInTheDataFolderAndAnythingElseThereIsIgnored) {
    auto dir = std::filesystem::temp_directory_path() / ("brevane-port-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_EQ(remembered_browser_port(dir), std::nullopt);
    remember_browser_port(dir, 43117);
    EXPECT_EQ(remembered_browser_port(dir), 43117);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "browser-port").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* text : {"", "0\n", "65536\n", "80x\n", "-5\n", "\n43117\n"}) {
        std::ofstream(dir / "browser-port", std::ios::trunc) << text;
        EXPECT_EQ(remembered_browser_port(dir), std::nullopt) << text;
    }
    std::filesystem::remove_all(dir);
}

TEST(BigStack, RunsWithEightMebibytes) {
    std::size_t got = 0;
    run_on_big_stack([&] {
        // A frame far larger than the default 8 MiB-or-less main thread guard
        // pages allow on small stacks would crash here; 6 MiB must fit.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        got = sizeof big;
    });
    EXPECT_EQ(got, 6u * 1024 * 1024);
}

TEST(SecondInstance, LogsRedactedArgvFocusesMainAndDeliversLinks) {
    auto ctx = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
    std::vector<std::string> lines;
    set_log_stderr(false);
    set_log_observer([&](std::string_view l) { lines.emplace_back(l); });
    Application app(ctx, AppHooks{}, AppPaths{}, {"brevane"});
    auto main = std::make_shared<VirtualWindow>("main", 1200, 800, 1000, 700);
    main->minimize();
    app.add_window(main);
    app.on_second_instance({"/usr/bin/brevane", "brevane://invite?server=s&token=t0k", "--x"});
    set_log_observer(nullptr);
    set_log_stderr(true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(
        "[deep-link][INFO] single-instance argv=[\"/usr/bin/brevane\", \"brevane://invite?[REDACTED]\", \"--x\"]\n"))
        << lines[0];
    EXPECT_EQ(main->focus_requests(), 1);
    EXPECT_TRUE(main->is_minimized()) << "only the focus is asked for";
    EXPECT_EQ(app.current_deep_links(), std::vector<std::string>{"brevane://invite?server=s&token=t0k"});
}

TEST(PageLoad, RecordsStagesAndLogsTheRedactedUrl) {
    auto ctx = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
    std::vector<std::string> lines, stages;
    AppHooks hooks;
    hooks.redact_links = [](std::vector<std::string> t) { return brevane_lib::support::redact::redact_texts(t); };
    hooks.record_stage = [&](std::string_view s) { stages.emplace_back(s); };
    set_log_stderr(false);
    set_log_observer([&](std::string_view l) { lines.emplace_back(l); });
    Application app(ctx, hooks, AppPaths{}, {"brevane"});
    app.on_page_load(false, "https://login.example/authorize?client_id=a&code_challenge=b", "oauth2-authorize");
    app.on_page_load(true, "brevane-app://localhost/index.html", "main");
    set_log_observer(nullptr);
    set_log_stderr(true);
    EXPECT_EQ(stages, (std::vector<std::string>{"page:started", "page:finished"}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(
        "[startup][INFO] page load Started url=https://login.example/authorize?[REDACTED] window=oauth2-authorize\n"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with("page load Finished url=brevane-app://localhost/index.html window=main\n"));
}

namespace {

struct Folder {
    std::filesystem::path path;
    explicit Folder(const char* name) {
        path = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(UrlFile, IsWrittenPrivatelyAndNeverThroughAPlantedLink) {
    Folder dir("brevane-url-file");
    auto victim = dir.path / "victim";
    { std::ofstream(victim) << "keep me"; }
    std::filesystem::permissions(victim, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::others_read);
    // Links planted at the target and at the old temporary name.
    auto target = dir.path / "url";
    std::filesystem::create_symlink(victim, target);
    std::filesystem::create_symlink(victim, dir.path / "url.tmp");
    ASSERT_TRUE(write_private_file(target, "http://127.0.0.1:1/#secret=s\n"));
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(slurp(target), "http://127.0.0.1:1/#secret=s\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file of ours from an earlier run is replaced.
    ASSERT_TRUE(write_private_file(target, "second\n"));
    EXPECT_EQ(slurp(target), "second\n");
    // Nothing is left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path))
        entries += e.path().filename().string().starts_with(".brevane") ? 1 : 0;
    EXPECT_EQ(entries, 0);
    // Bad paths are errors with the path, never an abort.
    auto missing = write_private_file(dir.path / "no-such-folder" / "url", "x");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos) << missing.error();
    std::filesystem::create_directory(dir.path / "a-folder");
    EXPECT_FALSE(write_private_file(dir.path / "a-folder", "x"));
    EXPECT_FALSE(write_private_file("", "x"));
}

TEST(UrlFile, ASecondUsersFileInAStickyFolderIsAnErrorNotAnAbort) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    Folder dir("brevane-url-sticky");
    ::chmod(dir.path.c_str(), 01777);
    auto target = dir.path / "url";
    { std::ofstream(target) << "someone else's"; }
    // The planting user is root here; the program runs as another user.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto r = write_private_file(target, "secret\n");
        ::_exit(r ? 1 : (r.error().find(target.string()) != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the write aborted";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(target), "someone else's");
}
