#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/settings.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "presentation/commands/crash_report.hpp"
#include "presentation/commands/shell.hpp"
#include "support/diag/diag.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/granted_paths.hpp"
#include "support/runtime/test_support/fake_app.hpp"

using namespace brevane_lib;
using lib::Json;
using platform::test_support::TempDir;
namespace cmds = presentation::commands;
namespace rt = support::runtime;
namespace diag = support::diag;

namespace {

struct Reply {
    bool ok = false;
    Json value;
};

class CoreCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        lib::attach_areas(table, &app, {"shell", "settings", "crash_report"});
        auto db = infrastructure::db::open_app_database(dir.path() / "brevane.db");
        ASSERT_TRUE(db.has_value()) << db.error();
        app.manage(std::make_shared<rt::AppState>(std::move(*db)));
        diag::reset_for_tests();
        rt::clear_dialog_grants_for_tests();
    }
    void TearDown() override { diag::reset_for_tests(); }

    Reply call(const std::string& cmd, Json args = Json::object()) {
        Reply r;
        bool answered = false;
        platform::Invocation inv;
        inv.cmd = cmd;
        inv.args = std::move(args);
        inv.app = &app;
        inv.respond = [&](bool ok, Json v) {
            answered = true;
            r.ok = ok;
            // An answer sent as JSON text (keys in its own order) reads back as its value.
            if (auto text = platform::answer_json_text(v)) v = Json::parse(*text);
            r.value = std::move(v);
        };
        EXPECT_TRUE(lib::invoke_dispatch(table, inv)) << cmd;
        app.join();
        EXPECT_TRUE(answered) << cmd;
        return r;
    }
    std::string setting(const std::string& key) {
        auto v = infrastructure::db::settings_get(app, key);
        return v && *v ? **v : "<none>";
    }

    TempDir dir;
    brevane_test::FakeApp app{dir.path()};
    lib::CommandTable table;
};

std::string read_text_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST_F(CoreCommands, SettingsCommands) {
    EXPECT_EQ(call("get_settings", {{"key", "k"}}).value, nullptr);
    EXPECT_TRUE(call("set_settings", {{"key", "k"}, {"value", ""}}).ok);
    EXPECT_EQ(call("get_settings", {{"key", "k"}}).value, "");
    EXPECT_EQ(call("set_settings", {{"key", "k"}}).value,
              "invalid args `value` for command `set_settings`: command set_settings missing required key value");

    ASSERT_TRUE(infrastructure::db::settings_put(app, "window_maximized", "1").has_value());
    EXPECT_TRUE(call("save_window_size", {{"width", 1280}, {"height", 720}}).ok);
    EXPECT_EQ(setting("window_width"), "1280");
    EXPECT_EQ(setting("window_height"), "720");
    EXPECT_EQ(setting("window_maximized"), "1");  // absent flag leaves it
    EXPECT_TRUE(call("save_window_size", {{"width", 800}, {"height", 600}, {"maximized", false}}).ok);
    EXPECT_EQ(setting("window_width"), "800");
    EXPECT_EQ(setting("window_maximized"), "0");
    for (Json bad : {Json(1280.5), Json(-1), Json(4294967296LL)}) {
        auto r = call("save_window_size", {{"width", bad}, {"height", 1}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(setting("window_width"), "800") << "nothing is written after a refused argument";
    }
}

TEST_F(CoreCommands, TextFilesOnlyAtDialogPaths) {
    auto granted = dir.path() / "export.json";
    auto other = dir.path() / "other.txt";
    std::ofstream(other) << "private";
    auto r = call("read_text_file", {{"path", other.string()}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("was not chosen in a file dialog"), std::string::npos);
    EXPECT_FALSE(call("write_text_file", {{"path", other.string()}, {"contents", "x"}}).ok);
    EXPECT_EQ(read_text_file(other), "private");

    rt::dialog_granted_paths({granted});
    r = call("read_text_file", {{"path", granted.string()}});
    EXPECT_EQ(r.value, "No such file or directory (os error 2)");
    std::ofstream(granted) << "a much longer old content\r\n";
    EXPECT_TRUE(call("write_text_file", {{"path", granted.string()}, {"contents", "\xEF\xBB\xBFnew\r\n"}}).ok);
    EXPECT_EQ(read_text_file(granted), "\xEF\xBB\xBFnew\r\n");
    // Another spelling of the same granted file is the same file.
    auto dotted = (dir.path() / "." / "export.json").string();
    EXPECT_EQ(call("read_text_file", {{"path", dotted}}).value, "\xEF\xBB\xBFnew\r\n");
    EXPECT_TRUE(call("write_text_file", {{"path", granted.string()}, {"contents", ""}}).ok);
    EXPECT_EQ(std::filesystem::file_size(granted), 0u);
    EXPECT_EQ(call("read_text_file", {{"path", granted.string()}}).value, "");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << "left behind: " << e.path();

    // A granted link stays a link; the file it points to gets the text and
    // keeps its permissions.
    auto real = dir.path() / "real.txt";
    auto link = dir.path() / "link.txt";
    std::ofstream(real) << "old";
    std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(real, link);
    rt::dialog_granted_paths({link});
    EXPECT_TRUE(call("write_text_file", {{"path", link.string()}, {"contents", "via link"}}).ok);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_text_file(real), "via link");
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::ofstream(granted, std::ios::binary) << "ok\xFF";
    EXPECT_EQ(call("read_text_file", {{"path", granted.string()}}).value, "stream did not contain valid UTF-8");

    auto missing_dir = dir.path() / "nope" / "f.txt";
    rt::dialog_granted_paths({missing_dir});
    r = call("write_text_file", {{"path", missing_dir.string()}, {"contents", "x"}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find(" (os error 2)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nope"));
}

TEST_F(CoreCommands, DebugLogMasksSecretsAndFrontendReadyRecordsTheStage) {
    std::vector<std::string> lines;
    platform::set_log_stderr(false);
    platform::set_log_observer([&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(call("debug_log", {{"msg", "token refresh: refresh_token=abc"}}).value, nullptr);
    EXPECT_EQ(call("frontend_ready").value, nullptr);
    EXPECT_EQ(call("frontend_ready").value, nullptr);
    platform::set_log_observer(nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[frontend][INFO] token refresh: refresh_token=[REDACTED]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("stage: frontend:ready (+"), std::string::npos);
    EXPECT_EQ(diag::current_stage(), "frontend:ready");
}

TEST(CommandRegistry, ProcessTableAttachesTheCoreBodies) {
    const auto& table = lib::process_commands();
    for (auto name : {"take_launch_deep_link", "app_is_packaged", "read_text_file", "write_text_file", "debug_log",
                      "frontend_ready", "get_settings", "set_settings", "save_window_size", "app_diagnostics",
                      "crash_report_pending", "crash_report_discard", "crash_report_read_log_tail",
                      "crash_report_reveal_log", "crash_report_test_panic"})
        EXPECT_NE(table.find_body(name), nullptr) << name;
}

TEST_F(CoreCommands, LaunchLinkIsHandedOutOnce) {
    cmds::reset_launch_link_for_tests();
    EXPECT_EQ(call("take_launch_deep_link").value, nullptr);  // no framework links in a fake app
    EXPECT_EQ(call("take_launch_deep_link").value, nullptr);
    EXPECT_EQ(call("app_is_packaged").value.is_boolean(), true);
}

TEST_F(CoreCommands, PendingReports) {
    auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs / "session.json")
        << R"({"started_at":"s","last_stage":"setup:db-ready","app_version":"v","pid":9,"reached_ready":false})";
    std::ofstream(logs / "pending-crash.json") << R"({"occurred_at":"t"})";  // corrupt: ignored and kept
    diag::set_log_dir(logs);
    diag::begin_session_marker();
    auto r = call("crash_report_pending").value;
    EXPECT_EQ(r["kind"], "unclean_exit");
    EXPECT_EQ(r["summary"], "Brevane did not start correctly last time (last stage: setup:db-ready)");
    EXPECT_EQ(r["lastStage"], "setup:db-ready");
    EXPECT_EQ(call("crash_report_pending").value, nullptr);
    EXPECT_TRUE(std::filesystem::exists(logs / "pending-crash.json"));

    diag::record_crash("boom", "x.cpp:7");
    for (int i = 0; i < 2; ++i) {
        r = call("crash_report_pending").value;
        EXPECT_EQ(r["kind"], "panic");
        EXPECT_EQ(r["summary"], "panic at x.cpp:7: boom");
        EXPECT_EQ(r["previousExitUnclean"], true);
    }
    EXPECT_EQ(call("crash_report_discard").value, nullptr);
    EXPECT_EQ(call("crash_report_pending").value, nullptr);
    auto d = call("app_diagnostics").value;
    EXPECT_EQ(d["os"], "linux");
    EXPECT_EQ(d["logPath"], (logs / "brevane.log").string());
}

TEST_F(CoreCommands, ReadyPreviousRunIsNotReported) {
    auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs / "session.json")
        << R"({"started_at":"s","last_stage":"frontend:ready","app_version":"v","pid":9})";
    diag::set_log_dir(logs);
    diag::begin_session_marker();
    EXPECT_EQ(call("crash_report_pending").value, nullptr);
}

TEST_F(CoreCommands, WithoutLogDirectory) {
    EXPECT_EQ(call("crash_report_pending").value, nullptr);
    EXPECT_EQ(call("crash_report_read_log_tail").value, "");
    EXPECT_EQ(call("crash_report_reveal_log").value, "log directory not initialized");
    EXPECT_EQ(call("app_diagnostics").value["logPath"], nullptr);
}

TEST(LogTail, LimitsLineStartsAndMasking) {
    TempDir dir;
    std::string log;
    for (int i = 0; i < 20; ++i) log += "line " + std::to_string(i) + " of the log with padding....\n";
    log += "Authorization: Basic dXNlcjpwYXNz\n";
    std::ofstream(dir.path() / "brevane.log", std::ios::binary) << log;
    auto tail = cmds::read_log_tail(dir.path(), 100);
    EXPECT_LE(tail.size(), 100u);
    EXPECT_EQ(tail.find("line "), tail.rfind("line "));  // started at a line start: whole lines only
    EXPECT_EQ(tail.substr(0, 5), "line ");
    EXPECT_NE(tail.find("Authorization: [REDACTED]\n"), std::string::npos);
    auto whole = cmds::read_log_tail(dir.path(), std::nullopt);
    EXPECT_EQ(whole.substr(0, 7), "line 0 ");
    EXPECT_EQ(cmds::read_log_tail(dir.path(), 0), "");
    std::ofstream(dir.path() / "brevane.log", std::ios::binary) << std::string(70000, 'x') << "\nend\xFF\n";
    auto big = cmds::read_log_tail(dir.path(), 100000);
    EXPECT_EQ(big, "end\xEF\xBF\xBD\n");
    EXPECT_EQ(cmds::read_log_tail(dir.path() / "missing", 10), "");
}
