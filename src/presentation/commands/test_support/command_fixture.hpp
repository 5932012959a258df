#pragma once
// A real application database in a temporary folder, commands of the areas a
// test registers, and calls through the dispatcher as the page makes them.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_lib::presentation::commands::test_support {

class CommandFixture : public ::testing::Test {
  protected:
    virtual void register_commands(lib::CommandTable& table) = 0;

    void SetUp() override {
        auto db = infrastructure::db::open_app_database(dir_.path() / "brevane.db");
        ASSERT_TRUE(db) << db.error();
        state_ = std::make_shared<support::runtime::AppState>(std::move(*db));
        app_.manage(state_);
        register_commands(table_);
    }
    std::pair<bool, nlohmann::json> call(const std::string& name, nlohmann::json args) {
        std::pair<bool, nlohmann::json> out;
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.respond = [&](bool ok, nlohmann::json v) { out = {ok, std::move(v)}; };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        app_.join();  // a task command answers from the worker pool
        // An answer sent as JSON text (keys in its own order) reads back as its value.
        if (auto text = platform::answer_json_text(out.second)) out.second = nlohmann::json::parse(*text);
        return out;
    }
    // The answer's text as the page receives it, keys in the order sent.
    std::string answer_text(const std::string& name, nlohmann::json args) {
        std::string out;
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.respond = [&](bool, nlohmann::json v) {
            auto text = platform::answer_json_text(v);
            out = text ? std::string(*text) : v.dump();
        };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        app_.join();
        return out;
    }
    // A call whose answer may come later, from a thread of its own.
    std::pair<bool, nlohmann::json> call_wait(const std::string& name, nlohmann::json args) {
        std::promise<std::pair<bool, nlohmann::json>> answered;
        auto done = answered.get_future();
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.respond = [&](bool good, nlohmann::json v) {
            if (auto text = platform::answer_json_text(v)) v = nlohmann::json::parse(*text);
            answered.set_value({good, std::move(v)});
        };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        return done.get();
    }
    nlohmann::json ok(const std::string& name, nlohmann::json args) {
        auto [good, v] = call(name, std::move(args));
        EXPECT_TRUE(good) << name << ": " << v;
        return v;
    }
    void sql(const std::string& s) { ASSERT_TRUE(state_->db->exec(s)) << s; }

    platform::test_support::TempDir dir_;
    brevane_test::FakeApp app_;
    std::shared_ptr<support::runtime::AppState> state_;
    lib::CommandTable table_;
};

}  // namespace brevane_lib::presentation::commands::test_support
