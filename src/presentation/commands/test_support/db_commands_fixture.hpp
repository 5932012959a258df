#pragma once
// The database commands through the dispatcher, against the PostgreSQL
// servers of the test run: data sources saved with their passwords in a
// credential store of memory, sessions opened on them, and the session events
// they emit.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/app_auth/account_store.hpp"
#include "lib/area.hpp"
#include "presentation/commands/databases.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

namespace brevane_lib::presentation::commands::test_support {

namespace aa = brevane_lib::infrastructure::app_auth;
using json = nlohmann::json;

inline constexpr const char* kDs = "0b8f6c1e-3a1d-4a51-9d7e-1f2a3b4c5d6e";
inline constexpr const char* kDs2 = "7c0e2d4f-5b6a-4c3d-8e9f-a0b1c2d3e4f5";

inline json config(std::uint16_t port, const std::string& user = "scram_user") {
    return {{"host", "127.0.0.1"},  {"port", port},      {"database", "brevane_test"}, {"user", user},
            {"sslMode", "disable"}, {"readOnly", false}, {"connectTimeoutSec", 10}};
}

class DbCommands : public CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"db_data", "db_sessions", "workspaces"});
    }
    void SetUp() override {
        CommandFixture::SetUp();
        store_ = std::make_shared<aa::MemoryCredentialStore>();
        aa::set_account_credential_store(store_);
        auto& sessions = app_.state<DatabaseSessions>();
        sessions.bind(app_);
        sessions.table.set_emit([this](std::string_view event, const nlohmann::ordered_json& payload) {
            {
                std::lock_guard lk(events_m_);
                session_events_.emplace_back(std::string(event), json::parse(payload.dump()));
            }
            events_cv_.notify_all();
        });
    }
    void TearDown() override {
        if (auto* s = app_.try_state<DatabaseSessions>()) {
            s->table.close_all_sessions();
            s->table.wait_closes();
        }
        aa::set_account_credential_store(nullptr);
    }

    json good(const std::string& name, json args) {
        auto [g, v] = call_wait(name, std::move(args));
        EXPECT_TRUE(g) << name << ": " << v;
        return v;
    }
    std::string bad(const std::string& name, json args) {
        auto [g, v] = call_wait(name, std::move(args));
        EXPECT_FALSE(g) << name << " answered " << v;
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    json save(const std::string& id, const std::string& account, json cfg, const std::string& mode = "keychain",
              const std::string& name = "DS") {
        return good("db_ds_save", {{"args",
                                    {{"id", id},
                                     {"accountId", account},
                                     {"name", name},
                                     {"folder", ""},
                                     {"config", std::move(cfg)},
                                     {"passwordMode", mode},
                                     {"sortOrder", 0}}}});
    }
    json open(const std::string& ds, const std::string& account, json purpose, json prompt = nullptr) {
        json args = {{"accountId", account}, {"dsId", ds}, {"purpose", std::move(purpose)}};
        if (!prompt.is_null()) args["promptSecrets"] = std::move(prompt);
        return good("db_session_open", {{"args", args}});
    }
    // Waits for a "db://session" event of the session in the given state.
    json wait_event(const std::string& session, const std::string& state) {
        std::unique_lock lk(events_m_);
        json found;
        const bool seen = events_cv_.wait_for(lk, std::chrono::seconds(60), [&] {
            for (const auto& [name, payload] : session_events_)
                if (name == "db://session" && payload["sessionId"] == session && payload["state"] == state) {
                    found = payload;
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(seen) << "no " << state << " event for " << session;
        return found;
    }
    std::vector<std::pair<std::string, json>> session_events() {
        std::lock_guard lk(events_m_);
        return session_events_;
    }
    // Ends the session's server process from another session, as an administrator would.
    void terminate_backend_of(const std::string& session) {
        auto pid = good(
            "db_execute",
            {{"args",
              {{"sessionId", session}, {"accountId", "A"}, {"stmts", {"SELECT pg_backend_pid()"}}}}})[0]["rows"][0][0];
        auto killer =
            good("db_session_open",
                 {{"args",
                   {{"accountId", "A"}, {"dsId", kDs2}, {"purpose", {{"kind", "console"}, {"consoleId", "killer"}}}}}});
        auto r = good("db_execute", {{"args",
                                      {{"sessionId", killer["sessionId"]},
                                       {"accountId", "A"},
                                       {"stmts", {"SELECT pg_terminate_backend(" + pid.dump() + ")"}}}}});
        ASSERT_EQ(r[0]["rows"][0][0], true) << r;
        good("db_session_close", {{"sessionId", killer["sessionId"]}, {"accountId", "A"}});
    }
    std::shared_ptr<aa::MemoryCredentialStore> store_;
    std::mutex events_m_;
    std::condition_variable events_cv_;
    std::vector<std::pair<std::string, json>> session_events_;
};

}  // namespace brevane_lib::presentation::commands::test_support
