#include "lib/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/runtime/test_support/fake_app.hpp"

using namespace brevane_lib::lib;
using brevane_lib::platform::Invocation;

namespace {

struct Answer {
    bool called = false;
    bool ok = false;
    Json value;
};

Invocation call_of(std::string cmd, Json args, Answer& a, brevane_lib::platform::AppHandle* app = nullptr) {
    Invocation inv;
    inv.cmd = std::move(cmd);
    inv.args = std::move(args);
    inv.app = app;
    inv.respond = [&a](bool ok, Json v) {
        EXPECT_FALSE(a.called) << "answered twice";
        a.called = true;
        a.ok = ok;
        a.value = std::move(v);
    };
    return inv;
}

struct Described {
    Form form;
    bool takes_app;
};

// The commands of the command description, read from its text apart from
// the generator: "<command> <sync|task> <area> [no-app] (...) -> ...".
std::map<std::string, Described> described_commands() {
    std::ifstream in(std::string(BREVANE_SOURCE_DIR) + "/src/commands/commands.txt");
    std::map<std::string, Described> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with('#')) continue;
        std::istringstream words(line);
        std::string name, form, area, next;
        if (!(words >> name >> form >> area >> next) || (form != "sync" && form != "task" && form != "inline"))
            continue;
        const bool no_app = next == "no-app";
        if (no_app) words >> next;
        if (!next.starts_with('(')) continue;  // an area, record or enum line
        EXPECT_TRUE(out.emplace(name, Described{form == "task"     ? Form::Task
                                                : form == "inline" ? Form::Inline
                                                                   : Form::Sync,
                                                !no_app})
                        .second)
            << "described twice: " << name;
    }
    return out;
}

}  // namespace

// The catalogue holds the described commands, each once, with its form and
// whether it takes the application; a new command is checked by its own
// line of the description, with no count to edit.
TEST(Catalogue, CountsFormsAndNames) {
    const auto& specs = catalogue();
    const auto described = described_commands();
    ASSERT_FALSE(described.empty()) << "the command description was not read";
    EXPECT_EQ(specs.size(), described.size());
    std::set<std::string_view> names;
    for (const auto& s : specs) {
        auto d = described.find(std::string(s.name));
        if (d == described.end()) {
            ADD_FAILURE() << "catalogued but not described: " << s.name;
        } else {
            EXPECT_EQ(s.form, d->second.form) << s.name;
            EXPECT_EQ(s.takes_app, d->second.takes_app) << s.name;
        }
        EXPECT_GE(s.name.size(), 8u) << s.name;
        EXPECT_LE(s.name.size(), 32u) << s.name;
        EXPECT_TRUE(names.insert(s.name).second) << "twice: " << s.name;
        for (const auto& [k, t] : s.params) {
            EXPECT_FALSE(k.empty()) << s.name;
            EXPECT_FALSE(t.empty()) << s.name;
        }
    }
}

TEST(Dispatch, MatchesNamesExactly) {
    CommandTable table;
    for (std::string name : {"Load_items", " load_items", "load_item", "load_items ", "nope", ""}) {
        Answer a;
        auto inv = call_of(name, Json::object(), a);
        EXPECT_FALSE(invoke_dispatch(table, inv)) << name;
        EXPECT_FALSE(a.called);
    }
}

TEST(Dispatch, ArgumentErrorsAndMissingBodies) {
    CommandTable table;
    std::atomic<int> ran{0};
    table.body("get_cookies", [&](CommandCall& c) -> Outcome {
        ++ran;
        auto d = c.opt_text("domain");
        if (!d) return std::unexpected(d.error());
        return *d ? Json(**d) : Json(nullptr);
    });
    table.body("frontend_ready", [&](CommandCall&) -> Outcome {
        ++ran;
        return Json(nullptr);
    });
    struct Case {
        const char* cmd;
        const char* args;
        bool ok;
        Json value;
    } cases[] = {
        {"load_items", "{}", false,
         "invalid args `workspaceId` for command `load_items`: command load_items missing required key workspaceId"},
        {"load_items", R"({"workspaceId":null})", false,
         "invalid args `workspaceId` for command `load_items`: invalid type: null, expected a string"},
        {"load_items", R"({"workspaceId":"w"})", false,
         "command load_items is not available in this build (workspaces store)"},
        {"save_window_size", R"({"width":-1,"height":1})", false,
         "invalid args `width` for command `save_window_size`: invalid value: integer `-1`, expected u32"},
        {"save_window_size", R"({"width":4294967296,"height":1})", false,
         "invalid args `width` for command `save_window_size`: invalid value: integer `4294967296`, expected u32"},
        // Only the first of two wrong arguments is reported.
        {"save_window_size", R"({"width":1280.5,"height":"x"})", false,
         "invalid args `width` for command `save_window_size`: invalid type: floating point `1280.5`, expected u32"},
        {"db_fetch_more", R"({"sessionId":"s","accountId":"a","resultId":"r","n":2.5})", false,
         "invalid args `n` for command `db_fetch_more`: invalid type: floating point `2.5`, expected u32"},
        {"db_tx_set_mode", R"({"sessionId":"s","accountId":"a","mode":"xa"})", false,
         "invalid args `mode` for command `db_tx_set_mode`: unknown variant `xa`, expected `auto` or `manual`"},
        {"save_item", R"({"args":"x"})", false,
         "invalid args `args` for command `save_item`: invalid type: string \"x\", expected struct SaveItemArgs"},
        {"save_items", R"({"args":{}})", false,
         "invalid args `args` for command `save_items`: invalid type: map, expected a sequence"},
        {"share_mock_start", R"({"mockId":"m","accessToken":"t","localPort":70000})", false,
         "invalid args `localPort` for command `share_mock_start`: invalid value: integer `70000`, expected u16"},
        {"vault_save_secrets", R"({"vaultId":"v","secrets":{"a":1}})", false,
         "invalid args `secrets` for command `vault_save_secrets`: invalid type: integer `1`, expected a string"},
        {"changelog_mark_pushed", R"({"ids":[1,"2"]})", false,
         "invalid args `ids` for command `changelog_mark_pushed`: invalid type: string \"2\", expected i64"},
        {"get_cookies", R"({"domain":null})", true, nullptr},
        {"get_cookies", R"({"domain":"a.test"})", true, "a.test"},
        {"get_cookies", R"({"domain":5})", false,
         "invalid args `domain` for command `get_cookies`: invalid type: integer `5`, expected a string"},
        {"frontend_ready", R"({"extra":[1,2]})", true, nullptr},
    };
    for (const auto& c : cases) {
        Answer a;
        auto inv = call_of(c.cmd, Json::parse(c.args), a);
        EXPECT_TRUE(invoke_dispatch(table, inv)) << c.cmd;
        ASSERT_TRUE(a.called) << c.cmd;
        EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.args;
        EXPECT_EQ(a.value, c.value) << c.cmd << " " << c.args;
    }
    EXPECT_EQ(ran.load(), 3);  // a wrong argument stops the call before its body
}

TEST(Dispatch, BytesPayloadAndThrowingBody) {
    CommandTable table;
    table.body("debug_log", [](CommandCall&) -> Outcome { throw std::runtime_error("boom"); });
    Answer a;
    auto inv = call_of("debug_log", Json::object(), a);
    inv.bytes_payload = true;
    invoke_dispatch(table, inv);
    EXPECT_EQ(a.value,
              "invalid args `msg` for command `debug_log`: command debug_log expected a value for key msg "
              "but the IPC call used a bytes payload");
    Answer b;
    auto inv2 = call_of("debug_log", Json{{"msg", "x"}}, b);
    invoke_dispatch(table, inv2);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.value, "command debug_log failed: boom");
}

TEST(Dispatch, TasksRunOnTheWorkerPoolAndFailThere) {
    brevane_test::FakeApp app;
    CommandTable table;
    std::atomic<bool> body_ran{false};
    table.body("db_fetch_more", [&](CommandCall& c) -> Outcome {
        body_ran = true;
        return Json(*c.uint32("n"));
    });
    Answer bad;
    auto inv = call_of("db_fetch_more", Json{{"sessionId", "s"}, {"accountId", "a"}, {"resultId", "r"}}, bad, &app);
    EXPECT_TRUE(invoke_dispatch(table, inv));
    app.join();
    EXPECT_TRUE(bad.called);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(body_ran.load());
    Answer good;
    auto inv2 =
        call_of("db_fetch_more", Json{{"sessionId", "s"}, {"accountId", "a"}, {"resultId", "r"}, {"n", 7}}, good, &app);
    EXPECT_TRUE(invoke_dispatch(table, inv2));
    app.join();
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.value, 7);
}

TEST(Decoders, EveryTypeWord) {
    auto call = [](Json args) { return CommandCall("some_command", std::move(args), false, nullptr); };
    const std::string p = "invalid args `k` for command `some_command`: ";
    const std::string missing = p + "command some_command missing required key k";
    EXPECT_EQ(call({}).text("k").error(), missing);
    EXPECT_EQ(call({}).int64("k").error(), missing);
    EXPECT_EQ(call({}).uint64("k").error(), missing);
    EXPECT_EQ(call({}).uint32("k").error(), missing);
    EXPECT_EQ(call({}).uint16("k").error(), missing);
    EXPECT_EQ(call({}).flag("k").error(), missing);
    EXPECT_EQ(call({}).map("k").error(), missing);
    EXPECT_EQ(call({}).text_list("k").error(), missing);
    EXPECT_EQ(call({}).int64_list("k").error(), missing);
    Json null_k{{"k", nullptr}};
    EXPECT_EQ(call(null_k).flag("k").error(), p + "invalid type: null, expected a boolean");
    EXPECT_EQ(call(null_k).map("k").error(), p + "invalid type: null, expected a map");
    EXPECT_EQ(call(null_k).text_list("k").error(), p + "invalid type: null, expected a sequence");
    EXPECT_EQ(call(null_k).int64("k").error(), p + "invalid type: null, expected i64");
    for (auto opt_none : {Json::object(), null_k}) {
        EXPECT_EQ(*call(opt_none).opt_text("k"), std::nullopt);
        EXPECT_EQ(*call(opt_none).opt_int64("k"), std::nullopt);
        EXPECT_EQ(*call(opt_none).opt_uint64("k"), std::nullopt);
        EXPECT_EQ(*call(opt_none).opt_flag("k"), std::nullopt);
        EXPECT_EQ(*call(opt_none).opt_map("k"), std::nullopt);
        EXPECT_EQ(*call(opt_none).opt_json("k"), std::nullopt);
    }
    EXPECT_EQ(call({{"k", -1}}).opt_uint64("k").error(), p + "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(call({{"k", 65535}}).uint16("k").value(), 65535);
    EXPECT_EQ(call({{"k", 1.5}}).opt_int64("k").error(), p + "invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(call({{"k", "true"}}).opt_flag("k").error(), p + "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(call({{"k", {{"a", {1}}}}}).opt_json("k").value(), Json({{"a", {1}}}));
    EXPECT_EQ(call({{"k", {"a", "b"}}}).text_list("k").value().size(), 2u);
    auto reader = std::function<std::expected<int, std::string>(const Json&)>(
        [](const Json& v) -> std::expected<int, std::string> {
            if (!v.contains("x")) return std::unexpected(std::string("missing field `x`"));
            return 1;
        });
    EXPECT_EQ(call({{"k", Json::object()}}).record<int>("k", reader).error(), p + "missing field `x`");
    EXPECT_EQ(*call(null_k).opt_record<int>("k", reader), std::nullopt);
}

// A reloaded page reads what the page before it wrote: its storage among the
// settings, and the account tokens it saved right after a sign-in.
TEST(OrderLine, SettingsAndAccountTokensEachWaitInALineOfTheirOwn) {
    const std::map<std::string_view, std::string_view> expected = {
        {"get_settings", "settings"},
        {"set_settings", "settings"},
        {"save_window_size", "settings"},
        {"app_auth_save_tokens", "app_auth"},
        {"app_auth_load_tokens", "app_auth"},
        {"app_auth_delete_tokens", "app_auth"},
        {"refresh_app_token", ""},  // a task: it waits on the network
        {"load_items", ""},
    };
    for (const auto& [name, line] : expected) {
        const CommandSpec* spec = nullptr;
        for (const auto& s : catalogue())
            if (s.name == name) spec = &s;
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(order_line_of(spec), line) << name;
    }
    EXPECT_EQ(order_line_of(nullptr), "");
}
