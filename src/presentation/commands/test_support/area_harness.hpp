#pragma once
// The commands of a few areas on a real application database, called through
// the dispatcher as the page calls them; and a test suite sharing one loopback
// node server (the HTTP peers of the network tests) across its tests.

#include <chrono>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "commands/areas.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/test_support/servers.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands::test_support {

struct Answer {
    bool ok = false;
    nlohmann::json value;
};

// The application is built by the caller's arguments (a data folder for a
// FakeApp that keeps files), the database sits in `db_folder`.
template <class App>
class AreaHarness {
  public:
    template <class... AppArgs>
    AreaHarness(const std::filesystem::path& db_folder, std::initializer_list<std::string_view> areas,
                AppArgs&&... app_args)
        : app(std::forward<AppArgs>(app_args)...) {
        std::filesystem::create_directories(db_folder);
        auto db = infrastructure::db::open_app_database(db_folder / "brevane.db");
        if (!db) throw std::runtime_error(db.error());
        state = std::make_shared<support::runtime::AppState>(std::move(*db));
        app.manage(state);
        lib::attach_areas(table_, &app, areas);
    }
    ~AreaHarness() { app.join(); }

    // Starts one call through the dispatcher; the future gets its answer.
    std::future<Answer> start(const std::string& name, nlohmann::json args,
                              std::shared_ptr<platform::PageConnection> connection = nullptr) {
        auto done = std::make_shared<std::promise<Answer>>();
        auto fut = done->get_future();
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app;
        inv.connection = std::move(connection);
        inv.respond = [done](bool ok, nlohmann::json v) {
            // An answer sent as JSON text (keys in its own order) reads back as its value.
            if (auto text = platform::answer_json_text(v)) v = nlohmann::json::parse(*text);
            done->set_value(Answer{ok, std::move(v)});
        };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        return fut;
    }
    // Runs one call and waits for its answer.
    Answer call(const std::string& name, nlohmann::json args) {
        auto fut = start(name, std::move(args));
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("no answer");
        return fut.get();
    }

    App app;
    std::shared_ptr<support::runtime::AppState> state;

  private:
    lib::CommandTable table_;
};

// One node server for the whole suite; every test skips when node or openssl
// is missing (run by hand; CI installs both).
class NodeServerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        namespace hts = infrastructure::http::test_support;
        if (hts::may_skip_without("node") || hts::may_skip_without("openssl")) return;
        server_ = new hts::NodeServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "node or openssl is not installed";
    }
    static inline infrastructure::http::test_support::NodeServer* server_ = nullptr;
};

}  // namespace brevane_lib::presentation::commands::test_support
