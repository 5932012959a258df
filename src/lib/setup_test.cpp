#include "lib/setup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app_context.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/settings.hpp"
#include "lib/area.hpp"
#include "platform/application.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/diag/diag.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

using namespace brevane_lib;
using platform::test_support::TempDir;
namespace rt = support::runtime;
namespace diag = support::diag;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Setup : public ::testing::Test {
  protected:
    void SetUp() override {
        diag::reset_for_tests();
        platform::set_log_stderr(false);
        platform::set_log_observer([this](std::string_view l) {
            std::lock_guard g(m);
            lines.emplace_back(l);
        });
    }
    void TearDown() override {
        platform::set_log_observer(nullptr);
        diag::reset_for_tests();
    }
    bool logged(std::string_view part) {
        std::lock_guard g(m);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::unique_ptr<platform::Application> make_app() {
        platform::AppPaths paths{dir.path() / "data", dir.path() / "data" / "logs"};
        auto app = std::make_unique<platform::Application>(ctx, platform::AppHooks{}, paths,
                                                           std::vector<std::string>{"brevane"});
        window = std::make_shared<platform::VirtualWindow>("main", 1200, 800, 1000, 700);
        app->add_window(window);
        return app;
    }

    TempDir dir;
    brevane_config::AppContext ctx = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "ui"}}));
    std::shared_ptr<platform::VirtualWindow> window;
    std::mutex m;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(Setup, FreshProfileThenCleanExit) {
    auto app = make_app();
    auto r = lib::setup_app(*app, lib::program_areas().steps);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto logs = dir.path() / "data" / "logs";
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "brevane.db"));
    auto marker = diag::parse_session_marker(slurp(logs / "session.json"));
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->last_stage, "setup:done");
    EXPECT_FALSE(marker->reached_ready);
    auto* state = app->try_state<rt::AppState>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(*infrastructure::db::settings_get(*state, "last_client_protocol"), std::optional<std::string>("2"));
    EXPECT_FALSE(window->is_maximized());
    EXPECT_EQ(window->inner_size().width, 1200);
    EXPECT_TRUE(logged("[startup][INFO] Brevane 0.10.0 starting; os=linux "));
    EXPECT_TRUE(logged("stage: setup:db-ready (+"));
    EXPECT_TRUE(logged("database ready in "));
    lib::on_exit(*app, lib::program_areas().steps);
    EXPECT_FALSE(std::filesystem::exists(logs / "session.json"));
}

TEST_F(Setup, SavedWindowStateIsRestored) {
    {
        auto db = infrastructure::db::open_app_database(dir.path() / "data" / "brevane.db");
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(infrastructure::db::settings_put_on(**db, "window_width", "800").has_value());
        ASSERT_TRUE(infrastructure::db::settings_put_on(**db, "window_height", "1500").has_value());
    }
    auto app = make_app();
    // The main window is created maximised; a saved size must take it out of that.
    window->maximize();
    ASSERT_TRUE(lib::setup_app(*app, lib::program_areas().steps).has_value());
    EXPECT_FALSE(window->is_maximized());
    EXPECT_EQ(window->inner_size().width, 1000);
    EXPECT_EQ(window->inner_size().height, 1500);
}

// The bytes of a real database of several pages, made apart and closed.
std::string real_database_bytes(const std::filesystem::path& where) {
    {
        auto db = infrastructure::db::open_app_database(where / "brevane.db");
        EXPECT_TRUE(db.has_value());
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(infrastructure::db::settings_put_on(**db, "k" + std::to_string(i), std::string(300, 'v')));
    }
    return slurp(where / "brevane.db");
}

// A file that holds no database is renamed aside with a time stamp, the user
// is told where it went, and the start goes on with a new database.
TEST_F(Setup, DatabaseFileThatHoldsNoDatabaseIsKeptAsideAndANewOneStarts) {
    const std::string real = real_database_bytes(dir.path());
    ASSERT_GT(real.size(), 16384u);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"garbage header", std::string(8192, 'z')},
        {"3000 bytes of a database", real.substr(0, 3000)},
        {"50 bytes of a database", real.substr(0, 50)},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        diag::reset_for_tests();
        const auto data = dir.path() / "data";
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        std::ofstream(data / "brevane.db", std::ios::binary) << bytes;
        std::ofstream(data / "brevane.db-wal", std::ios::binary) << "wal of the old file";
        auto app = make_app();
        ASSERT_TRUE(lib::setup_app(*app, lib::program_areas().steps).has_value());

        std::vector<std::filesystem::path> aside;
        for (const auto& e : std::filesystem::directory_iterator(data))
            if (e.path().filename().string().starts_with("brevane.db.damaged-") &&
                !e.path().filename().string().ends_with("-wal"))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), bytes) << "the old file is kept as it was";
        auto wal = aside[0];
        wal += "-wal";
        EXPECT_EQ(slurp(wal), "wal of the old file") << "its log goes with it";
        EXPECT_EQ(slurp(data / "brevane.db").substr(0, 15), "SQLite format 3");

        auto notices = diag::startup_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find((data / "brevane.db").string()), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(aside[0].string()), std::string::npos) << notices[0];
        lib::on_exit(*app, lib::program_areas().steps);
    }
}

// A file that cannot be used as it is stops the start: it is left as it is,
// the message names it and says what to do, and the end is clean (no
// session marker left for the next start to report).
TEST_F(Setup, DatabaseFileThatCannotBeUsedStopsTheStartAndIsLeftUntouched) {
    const std::string real = real_database_bytes(dir.path());
    std::string corrupt_page = real;
    for (std::size_t i = 100; i < 4096; ++i) corrupt_page[i] = static_cast<char>(0xA5);
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path&)> make;
        std::string reason;
    };
    const auto write = [](const std::string& bytes) {
        return [bytes](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << bytes; };
    };
    std::vector<Case> cases = {
        {"corrupted first page", write(corrupt_page), "malformed"},
        {"cut in half", write(real.substr(0, real.size() / 2)), "cut short"},
        {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "x"); }, "folder"},
        {"a fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
    };
    if (::geteuid() != 0)  // root reads any file
        cases.push_back({"unreadable",
                         [&](const std::filesystem::path& p) {
                             write(real)(p);
                             std::filesystem::permissions(p, std::filesystem::perms::none);
                         },
                         "cannot be read"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        diag::reset_for_tests();
        const auto data = dir.path() / "data";
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        const auto file = data / "brevane.db";
        c.make(file);
        const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(file));
        const std::string before = regular && c.label != "unreadable" ? slurp(file) : "";
        auto app = make_app();
        try {
            (void)lib::setup_app(*app, lib::program_areas().steps);
            ADD_FAILURE() << "the start went on";
        } catch (const platform::StartRefused& refused) {
            const std::string message = refused.what();
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_NE(message.find("left untouched"), std::string::npos) << message;
            EXPECT_NE(message.find("move the file aside"), std::string::npos) << message;
            EXPECT_NE(message.find("copy from a backup"), std::string::npos) << message;
            EXPECT_TRUE(logged(message));
        }
        if (regular && c.label != "unreadable") EXPECT_EQ(slurp(file), before);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data))
            if (e.path().filename().string().starts_with("brevane.db")) ++entries;
        EXPECT_EQ(entries, 1u) << "nothing was created or moved beside it";
        EXPECT_FALSE(std::filesystem::exists(data / "logs" / "session.json"));
        EXPECT_EQ(app->try_state<rt::AppState>(), nullptr);
        lib::on_exit(*app, lib::program_areas().steps);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    }
}

TEST_F(Setup, ExitWithoutAnyState) {
    brevane_test::FakeApp app;
    lib::on_exit(app, lib::program_areas().steps);
}

TEST_F(Setup, ClientProtocolUpgrade) {
    struct Case {
        std::optional<std::string> stored;
        bool deletes;
    } cases[] = {{std::nullopt, false}, {"1", true},    {"-7", true},
                 {"abc", false},        {"", false},    {"+2", false},
                 {"2", false},          {"+-1", false}, {"99999999999999999999", false}};
    for (const auto& c : cases) {
        TempDir d;
        auto db = infrastructure::db::open_app_database(d.path() / "b.db");
        ASSERT_TRUE(db.has_value());
        auto& conn = **db;
        for (auto k : {"sync_cursor_w1", "sync_epoch_w1", "sync_cursorX", "other"})
            ASSERT_TRUE(infrastructure::db::settings_put_on(conn, k, "v").has_value());
        if (c.stored)
            ASSERT_TRUE(infrastructure::db::settings_put_on(conn, "last_client_protocol", *c.stored).has_value());
        lib::check_client_protocol_upgrade(conn);
        auto has = [&](const char* k) { return infrastructure::db::settings_get_on(conn, k)->has_value(); };
        EXPECT_EQ(has("sync_cursor_w1"), !c.deletes) << c.stored.value_or("<none>");
        EXPECT_EQ(has("sync_epoch_w1"), !c.deletes);
        EXPECT_TRUE(has("sync_cursorX"));
        EXPECT_TRUE(has("other"));
        EXPECT_EQ(**infrastructure::db::settings_get_on(conn, "last_client_protocol"), "2");
    }
    EXPECT_TRUE(logged("[sync][INFO] client protocol changed 1 -> 2; forcing a full resync of every workspace"));
}

TEST(WindowRestore, Plans) {
    using O = std::optional<std::string>;
    auto resize = [](O m, O w, O h) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
        auto p = lib::plan_window_restore(m, w, h);
        if (auto* r = std::get_if<lib::ResizeWindow>(&p)) return std::make_pair(r->width, r->height);
        return std::nullopt;
    };
    EXPECT_TRUE(std::holds_alternative<lib::MaximizeWindow>(lib::plan_window_restore("1", "1600", "900")));
    EXPECT_EQ(resize("true", "1600", "900"), std::make_pair(1600u, 900u));
    EXPECT_EQ(resize(std::nullopt, "800", "600"), std::make_pair(1000u, 700u));
    EXPECT_EQ(resize(std::nullopt, "+1300", "4294967295"), std::make_pair(1300u, 4294967295u));
    EXPECT_EQ(resize(std::nullopt, "1600", "-5"), std::nullopt);
    EXPECT_EQ(resize(std::nullopt, "1600", std::nullopt), std::nullopt);
    EXPECT_EQ(resize(std::nullopt, "1600", "4294967296"), std::nullopt);
    EXPECT_EQ(resize(std::nullopt, "16x0", "900"), std::nullopt);
}
