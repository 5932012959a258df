#include "platform/app_run.hpp"

#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "support/redact/redact.hpp"

using namespace brevane_lib::platform;

TEST(LaunchOptions, FlagsAndLinks) {
    auto o = parse_launch_options({"brevane", "--browser", "--port", "8123", "brevane://invite?token=x",
                                   "--print-url-file=/tmp/u"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_TRUE(o->browser);
    EXPECT_EQ(o->port, 8123);
    EXPECT_EQ(o->print_url_file, "/tmp/u");
    EXPECT_EQ(o->argv.size(), 6u);
    auto d = parse_launch_options({"brevane"});
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->browser);
    EXPECT_EQ(d->port, 0);
    for (auto bad : std::vector<std::vector<std::string>>{
             {"brevane", "--port"}, {"brevane", "--port", "x"}, {"brevane", "--port", "70000"},
             {"brevane", "--port", "-1"}, {"brevane", "--frobnicate"}}) {
        EXPECT_FALSE(parse_launch_options(bad)) << bad.back();
    }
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
