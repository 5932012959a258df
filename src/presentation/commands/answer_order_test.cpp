// The byte form of answers whose records fix their key order, as
// the shells send them: each call goes through the real dispatcher and the
// answer is written by the shells' own answer_body. One test holds every
// answer the command description gives as records against that description.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "commands/catalogue.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/app_auth/endpoints.hpp"
#include "infrastructure/oauth/sealing.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/application.hpp"
#include "platform/browser/browser_shell.hpp"
#include "platform/ipc.hpp"
#include "platform/sign_in_window.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "presentation/commands/test_support/fixed_server.hpp"
#include "support/diag/diag.hpp"
#include "support/net/test_support/raw_client.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
using test_support::FixedServer;
namespace diag = support::diag;

class AnswerOrder : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override {
        lib::attach_areas(table, &app_,
                          {"items", "environments", "workspaces", "crash_report", "network", "cookies", "oauth",
                           "history", "vault", "app_auth"});
        diag::reset_for_tests();
    }
    void TearDown() override { diag::reset_for_tests(); }

    // The reply body of one call, as the shells write it.
    std::string body(const std::string& name, json args = json::object()) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto fut = done->get_future();
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = &app_;
        inv.respond = [done](bool ok, json v) { done->set_value(platform::answer_body(ok, v)); };
        EXPECT_TRUE(lib::invoke_dispatch(table_, inv));
        app_.join();
        if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
        return fut.get();
    }
};

TEST_F(AnswerOrder, StoreRecordsKeepTheirOrder) {
    ok("save_workspace", {{"args",
                           {{"id", "w1"},
                            {"name", "Main"},
                            {"visibility", "personal"},
                            {"description", "d"},
                            {"settings", R"({"a":1})"}}}});
    sql("UPDATE workspaces SET created_at = 1, updated_at = 2");
    EXPECT_EQ(body("load_workspaces", {{"accountId", nullptr}}),
              R"({"ok":true,"value":[{"id":"w1","name":"Main","created_at":1,"updated_at":2,"description":"d",)"
              R"("visibility":"personal","team_id":null,"account_id":null,"settings":"{\"a\":1}"}]})");

    ok("save_item", {{"args",
                      {{"id", "i1"},
                       {"workspaceId", "w1"},
                       {"kind", "http"},
                       {"name", "Get"},
                       {"sortOrder", 3},
                       {"data", {{"url", "u"}, {"method", "GET"}}}}}});
    sql("UPDATE items SET created_at = 5, updated_at = 6");
    // The content's own objects come out with their keys sorted.
    const std::string item =
        R"({"id":"i1","workspaceId":"w1","parentId":null,"kind":"http","name":"Get","sortOrder":3,)"
        R"("data":{"method":"GET","url":"u"},"createdAt":5,"updatedAt":6})";
    EXPECT_EQ(body("get_item", {{"id", "i1"}}), R"({"ok":true,"value":)" + item + "}");
    EXPECT_EQ(body("load_items", {{"workspaceId", "w1"}}), R"({"ok":true,"value":[)" + item + "]}");
    EXPECT_EQ(body("load_item_tree", {{"workspaceId", "w1"}}),
              R"({"ok":true,"value":{"fields":["id","parentId","kind","name","sortOrder","data","method"],)"
              R"("rows":[["i1",null,"http","Get",3,null,"GET"]]}})");

    ok("save_environment",
       {{"args",
         {{"id", "e1"},
          {"workspaceId", "w1"},
          {"name", "Dev"},
          {"variables",
           {{{"id", "v1"}, {"key", "k"}, {"value", "x"}, {"secret", true}, {"enabled", true}, {"sortOrder", 0}}}}}}});
    sql("UPDATE environments SET created_at = 7, updated_at = 8");
    EXPECT_EQ(body("load_environments", {{"workspaceId", "w1"}}),
              R"({"ok":true,"value":[{"id":"e1","workspace_id":"w1","name":"Dev","is_global":false,"sort_order":0,)"
              R"("created_at":7,"updated_at":8,"variables":[{"id":"v1","environment_id":"e1","key":"k",)"
              R"("value":"x","secret":true,"enabled":true,"sort_order":0}]}]})");
}

TEST_F(AnswerOrder, DiagnosticsAndCrashReportsKeepTheirOrder) {
    auto logs = dir_.path() / "logs";
    std::filesystem::create_directories(logs);
    diag::set_log_dir(logs);
    diag::record_crash("boom", "x.cpp:7");
    std::string report = body("crash_report_pending");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(report, m,
                                 std::regex(R"(\{"ok":true,"value":\{"kind":"panic","occurredAt":"[^"]+",)"
                                            R"("summary":"panic at x\.cpp:7: boom","location":"x\.cpp:7",)"
                                            R"("lastStage":"[^"]*","thread":"[^"]*","previousExitUnclean":true\}\})")))
        << report;
    std::string diagnostics = body("app_diagnostics");
    EXPECT_TRUE(std::regex_match(diagnostics, std::regex(R"(\{"ok":true,"value":\{"os":"linux","arch":"[^"]+",)"
                                                         R"("appVersion":"[^"]+","webviewVersion":"[^"]*",)"
                                                         R"("logPath":"[^"]+brevane\.log"\}\})")))
        << diagnostics;
}

TEST_F(AnswerOrder, AnHttpResponseKeepsItsOrder) {
    FixedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: a=1\r\nConnection: close\r\n\r\nhi");
    std::string reply = body("http_request", {{"method", "GET"}, {"url", server.url()}});
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(\{"ok":true,"value":\{"status":200,"headers":\{[^}]*\},)"
                                                   R"("setCookieHeaders":\["a=1"\],"body":"hi","isBase64":false,)"
                                                   R"("elapsedMs":\d+,"size":2\}\})")))
        << reply;
}

TEST_F(AnswerOrder, TokenSetsKeepTheirOrder) {
    const std::string answer =
        R"({"id_token":"i","scope":"s","access_token":"a","token_type":"Bearer","expires_in":60,"refresh_token":"r"})";
    FixedServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
    EXPECT_EQ(body("oauth2_fetch_token",
                   {{"args", {{"tokenUrl", server.url()}, {"grantType", "client_credentials"}, {"clientId", "c"}}}}),
              R"({"ok":true,"value":{"accessToken":"a","refreshToken":"r","tokenType":"Bearer","scope":"s",)"
              R"("idToken":"i","expiresIn":60}})");
}

// A sign-in window that answers at once with the provider's redirect.
class AnsweringWindows : public platform::SignInWindows {
  public:
    void open(std::string url, std::string redirect_prefix, Done done) override {
        auto at = url.find("state=");
        std::string state = url.substr(at + 6, url.find('&', at) - at - 6);
        done(redirect_prefix + "?code=c1&state=" + state);
    }
    void close() override {}
};

TEST_F(AnswerOrder, AnAuthorizationKeepsItsOrder) {
    app_.manage<platform::SignInWindows>(std::make_shared<AnsweringWindows>());
    std::string reply = body("oauth2_authorize", {{"args",
                                                   {{"authUrl", "https://id.example/authorize"},
                                                    {"clientId", "c"},
                                                    {"redirectUri", "http://127.0.0.1:9/cb"},
                                                    {"state", "st"},
                                                    {"pkce", true}}}});
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(\{"ok":true,"value":\{"code":"c1","state":"st",)"
                                                   R"("pkceVerifier":"[A-Za-z0-9_-]{64}"\}\})")))
        << reply;
}

// The data-changed event of a save, as the page reads it from the browser
// shell's event stream: the call goes through the shell, the dispatcher and
// the command, and the event back through the application to the stream.
TEST_F(AnswerOrder, TheDataChangedEventKeepsItsOrderOnTheStream) {
    auto context = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
    platform::AppHooks hooks;
    hooks.command_handler = [this](platform::Invocation& inv) { return lib::invoke_dispatch(table_, inv); };
    platform::Application app(context, hooks, platform::AppPaths{dir_.path(), dir_.path() / "logs"}, {"brevane"});
    app.manage(state_);
    app.add_window(std::make_shared<platform::VirtualWindow>("main", 1200, 800, 1000, 700));
    platform::browser::BrowserShell shell(app, {});
    app.attach_shell(&shell);
    ASSERT_TRUE(shell.start());
    const std::string head = "Host: " + shell.host() + "\r\nX-Brevane-Secret: " + shell.secret() + "\r\n";

    support::net::testing::Raw events(shell.address(), shell.port());
    events.send("GET /events HTTP/1.1\r\n" + head + "Accept: text/event-stream\r\n\r\n");
    ASSERT_NE(events.read(std::chrono::seconds(10), ": connected").find(": connected"), std::string::npos);

    ok("save_workspace", {{"args", {{"id", "w1"}, {"name", "Main"}, {"visibility", "personal"}}}});
    const std::string item =
        R"({"args":{"id":"i1","workspaceId":"w1","kind":"http","name":"Get","sortOrder":0,"data":{}}})";
    support::net::testing::Raw call(shell.address(), shell.port());
    call.send("POST /ipc/save_item HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: " +
              std::to_string(item.size()) + "\r\nConnection: close\r\n\r\n" + item);
    EXPECT_NE(call.read(std::chrono::seconds(10)).find(R"({"ok":true,"value":null})"), std::string::npos);
    const std::string want =
        "event: message\ndata: "
        R"({"event":"brevane://data-changed","payload":)"
        R"({"workspaceId":"w1","entityType":"item","entityId":"i1"}})"
        "\n\n";
    std::string got = events.read(std::chrono::seconds(10), want);
    EXPECT_NE(got.find(want), std::string::npos) << got;
    shell.stop();
    app.attach_shell(nullptr);
}

// What a command's answer is, read from its description: a described record,
// a list of them, or one or none; nothing for an answer of another kind.
struct AnswerShape {
    const cmd::AnswerRecord* record = nullptr;
    bool list = false;
};

const cmd::AnswerRecord* answer_record(std::string_view name) {
    for (const auto& r : cmd::answer_records())
        if (r.name == name) return &r;
    return nullptr;
}

std::optional<AnswerShape> described_answer(std::string_view answer) {
    AnswerShape shape;
    if (answer.ends_with(" | null")) answer.remove_suffix(7);
    if (answer.ends_with("[]")) {
        shape.list = true;
        answer.remove_suffix(2);
    }
    shape.record = answer_record(answer);
    if (!shape.record) return std::nullopt;
    return shape;
}

// Holds one written value against its described type ("text?", "HistoryHeader
// list", ...): the keys of every record, nested ones too, in their declared
// order and no others. `met` collects the records seen.
void check_value(const nlohmann::ordered_json& v, std::string type, const std::string& at, std::set<std::string>& met);

void check_record(const nlohmann::ordered_json& v, const cmd::AnswerRecord& record, const std::string& at,
                  std::set<std::string>& met) {
    met.insert(std::string(record.name));
    ASSERT_TRUE(v.is_object()) << at << " is not a " << record.name << ": " << v.dump();
    std::vector<std::string> want, got;
    for (const auto& f : record.fields)
        if (!f.may_be_left_out || v.contains(f.key)) want.emplace_back(f.key);
    for (const auto& [key, _] : v.items()) got.push_back(key);
    EXPECT_EQ(got, want) << at << " (" << record.name << ")";
    for (const auto& f : record.fields)
        if (v.contains(f.key))
            check_value(v[std::string(f.key)], std::string(f.type), at + "." + std::string(f.key), met);
}

void check_value(const nlohmann::ordered_json& v, std::string type, const std::string& at, std::set<std::string>& met) {
    if (type.ends_with('?')) {
        type.pop_back();
        if (v.is_null()) return;
    }
    if (type.ends_with(" list")) {
        type.resize(type.size() - 5);
        ASSERT_TRUE(v.is_array()) << at << ": " << v.dump();
        for (std::size_t i = 0; i < v.size(); ++i) check_value(v[i], type, at + "[" + std::to_string(i) + "]", met);
        return;
    }
    if (type == "text")
        EXPECT_TRUE(v.is_string()) << at << ": " << v.dump();
    else if (type == "int64")
        EXPECT_TRUE(v.is_number_integer()) << at << ": " << v.dump();
    else if (type == "uint64")
        EXPECT_TRUE(v.is_number_unsigned()) << at << ": " << v.dump();
    else if (type == "flag")
        EXPECT_TRUE(v.is_boolean()) << at << ": " << v.dump();
    else if (const auto* r = answer_record(type))
        check_record(v, *r, at, met);
    else
        ADD_FAILURE() << at << ": the description uses a type this test does not know: " << type;
}

// The answer refresh_app_token gets from the identity service, its keys in another order.
const std::string kTokenAnswer =
    R"({"scope":"s","access_token":"a","expires_in":60,"token_type":"Bearer","refresh_token":"r"})";

TEST_F(AnswerOrder, EveryDescribedAnswerWritesTheKeysOfItsRecordsInTheirOrder) {
    auto keys = std::make_shared<infrastructure::app_auth::MemoryCredentialStore>();
    infrastructure::app_auth::set_account_credential_store(keys);
    infrastructure::oauth::set_token_sealer(infrastructure::oauth::make_vault_key_sealer(*keys));
    struct Restore {
        ~Restore() {
            ::unsetenv(infrastructure::app_auth::kIdentityOriginVar);
            infrastructure::oauth::set_token_sealer(nullptr);
            infrastructure::app_auth::set_account_credential_store(nullptr);
        }
    } restore;
    FixedServer identity("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(kTokenAnswer.size()) + "\r\nConnection: close\r\n\r\n" + kTokenAnswer);
    ::setenv(infrastructure::app_auth::kIdentityOriginVar, identity.url().c_str(), 1);

    // Seeded so that every list holds a row and every nested list a part.
    ok("save_workspace", {{"args", {{"id", "w1"}, {"name", "Main"}, {"visibility", "personal"}}}});
    ok("save_item", {{"args",
                      {{"id", "r1"},
                       {"workspaceId", "w1"},
                       {"kind", "http"},
                       {"name", "Get"},
                       {"sortOrder", 0},
                       {"data", json::object()}}}});
    ok("update_cookie", {{"domain", "a.test"}, {"name", "n"}, {"path", "/"}, {"value", "v"}, {"expiresAt", nullptr}});
    ok("add_history", {{"args",
                        {{"workspaceId", "w1"},
                         {"method", "GET"},
                         {"url", "http://a.test/"},
                         {"status", 200},
                         {"requestHeaders", {{{"key", "Accept"}, {"value", "*/*"}}}},
                         {"responseHeaders", {{{"key", "Server"}, {"value", "x"}}}}}}});
    ok("save_response", {{"args",
                          {{"requestId", "r1"},
                           {"status", 200},
                           {"body", "hi"},
                           {"elapsed_ms", 3},
                           {"size", 2},
                           {"headers", {{{"key", "Server"}, {"value", "x"}}}},
                           {"test_results", {{{"name", "ok"}, {"passed", true}}}},
                           {"cookies", {"a=1"}}}}});
    const auto snapshot = ok("save_snapshot", {{"args",
                                                {{"requestId", "r1"},
                                                 {"workspaceId", "w1"},
                                                 {"name", "first"},
                                                 {"method", "GET"},
                                                 {"url", "http://a.test/"},
                                                 {"status", 200},
                                                 {"data", R"({"request":{},"response":{}})"}}}})
                              .get<std::string>();
    const auto run =
        ok("save_test_run",
           {{"args", {{"workspaceId", "w1"}, {"kind", "collection"}, {"startedAt", 5}, {"status", "passed"}}}})
            .get<std::string>();
    ok("save_vault", {{"vault",
                       {{"id", "v1"},
                        {"workspaceId", "w1"},
                        {"name", "Local"},
                        {"kind", "local"},
                        {"config", "{}"},
                        {"sortOrder", 0},
                        {"createdAt", 1},
                        {"updatedAt", 1}}}});
    ok("save_oauth2_profile", {{"args",
                                {{"id", "p1"},
                                 {"workspaceId", "w1"},
                                 {"name", "Provider"},
                                 {"grantType", "client_credentials"},
                                 {"authUrl", ""},
                                 {"clientId", "c"},
                                 {"redirectUri", ""},
                                 {"clientAuth", "body"},
                                 {"headerPrefix", "Bearer"},
                                 {"useBrowser", false}}}});
    ok("oauth2_save_tokens", {{"args", {{"profileId", "p1"}, {"accessToken", "t"}, {"obtainedAt", 9}}}});

    const std::map<std::string, json> calls = {
        {"get_cookies", json::object()},
        {"local_data_summary", json::object()},
        // An owner with nothing on the device: the move changes no row the other calls read.
        {"reassign_account_data", {{"from", "owner-without-data"}, {"to", "another-owner"}}},
        {"load_history", {{"workspaceId", "w1"}}},
        {"load_responses", {{"requestId", "r1"}}},
        {"list_snapshots", {{"requestId", "r1"}}},
        {"list_workspace_snapshots", {{"workspaceId", "w1"}}},
        {"get_snapshot", {{"id", snapshot}}},
        {"list_test_runs", {{"workspaceId", "w1"}}},
        {"get_test_run", {{"id", run}}},
        {"load_vaults", {{"workspaceId", "w1"}}},
        {"load_oauth2_profiles", {{"workspaceId", "w1"}}},
        {"oauth2_get_tokens", {{"workspaceId", "w1"}}},
        {"get_app_auth_config", json::object()},
        {"refresh_app_token", {{"refreshToken", "old"}}},
    };
    std::set<std::string> met;
    std::vector<std::string> undescribed;
    for (const auto& row : cmd::rows()) {
        const std::string name(row.name);
        auto shape = described_answer(row.answer);
        if (!shape) {
            undescribed.push_back(name);
            EXPECT_EQ(calls.count(name), 0u) << name << " is called here but its answer is not described";
            continue;
        }
        auto call = calls.find(name);
        if (call == calls.end()) {
            ADD_FAILURE() << name << " answers described records and this test does not call it";
            continue;
        }
        auto reply = nlohmann::ordered_json::parse(body(name, call->second));
        ASSERT_EQ(reply["ok"], true) << name << ": " << reply.dump();
        const auto& value = reply["value"];
        if (shape->list) {
            ASSERT_TRUE(value.is_array()) << name << ": " << value.dump();
            EXPECT_FALSE(value.empty()) << name << " answered no rows to compare";
            for (std::size_t i = 0; i < value.size(); ++i)
                check_record(value[i], *shape->record, name + "[" + std::to_string(i) + "]", met);
        } else {
            EXPECT_FALSE(value.is_null()) << name << " answered none to compare";
            if (!value.is_null()) check_record(value, *shape->record, name, met);
        }
    }
    for (const auto& r : cmd::answer_records())
        EXPECT_EQ(met.count(std::string(r.name)), 1u) << "no answer here holds a " << r.name;

    std::string list;
    for (const auto& n : undescribed) list += (list.empty() ? "" : " ") + n;
    RecordProperty("answers_not_described", list);
    std::cout << "Commands whose answer the description does not give as records (" << undescribed.size()
              << "): " << list << "\n";
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
