// The generated decoders against the dispatcher's own argument check: a
// bound body must refuse exactly what the check refuses, with the same text,
// for every command an area provides.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "commands/catalogue.hpp"
#include "infrastructure/db/connection.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

using namespace brevane_lib;
using lib::Json;

namespace {

std::vector<Json> payloads_for(const lib::CommandSpec& spec) {
    std::vector<Json> out{Json::object(), Json::array(), Json(nullptr)};
    for (const Json& v : {Json(nullptr), Json(5), Json(-1), Json(1.5), Json("x"), Json::array({"x"}),
                          Json::array({1, "x"}), Json::object(), Json{{"a", 1}}, Json(true), Json(70000)}) {
        Json all = Json::object();
        for (const auto& [k, _] : spec.params) all[std::string(k)] = v;
        out.push_back(all);
        // The same value in one place at a time, the others left out.
        for (const auto& [k, _] : spec.params) out.push_back(Json{{std::string(k), v}});
    }
    return out;
}

TEST(GeneratedDecoders, RefuseWhatTheDispatcherRefusesWithItsText) {
    platform::test_support::TempDir dir;
    auto db = infrastructure::db::open_app_database(dir.path() / "brevane.db");
    ASSERT_TRUE(db) << db.error();
    brevane_test::FakeApp app(dir.path());
    app.manage(std::make_shared<support::runtime::AppState>(std::move(*db)));
    const lib::CommandTable& table = lib::program_areas().commands;

    int compared = 0;
    for (const auto& spec : lib::catalogue()) {
        if (!table.find_body(spec.name)) continue;
        EXPECT_TRUE(table.decodes_itself(spec.name)) << spec.name << " decodes by hand";
        for (const auto& args : payloads_for(spec)) {
            for (bool bytes : {false, true}) {
                lib::CommandCall probe(std::string(spec.name), args, bytes, &app);
                auto checked = lib::check_args(spec, probe);
                if (checked) continue;  // only refusals: a passing call would run the body
                platform::Invocation inv;
                inv.cmd = std::string(spec.name);
                inv.args = args;
                inv.bytes_payload = bytes;
                inv.app = &app;
                std::optional<std::pair<bool, Json>> answer;
                inv.respond = [&](bool ok, Json v) { answer.emplace(ok, std::move(v)); };
                ASSERT_TRUE(lib::invoke_dispatch(table, inv));
                app.join();
                ASSERT_TRUE(answer) << spec.name;
                EXPECT_FALSE(answer->first) << spec.name << " " << args.dump();
                EXPECT_EQ(answer->second, Json(checked.error())) << spec.name << " " << args.dump();
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 100);
}

// Record arguments in every form their records allow, and the forms they refuse:
// an array may stop where only optional fields are left, a kind may come as its
// one-key map, and a reference array holds all four of its fields.
TEST(GeneratedDecoders, RecordsAreReadInTheFormsTheyAllow) {
    platform::test_support::TempDir dir;
    auto db = infrastructure::db::open_app_database(dir.path() / "brevane.db");
    ASSERT_TRUE(db) << db.error();
    brevane_test::FakeApp app(dir.path());
    app.manage(std::make_shared<support::runtime::AppState>(std::move(*db)));
    const lib::CommandTable& table = lib::program_areas().commands;
    const Json session = {{"sessionId", "none"}, {"accountId", "A"}};
    auto with = [](Json base, Json extra) {
        base.update(extra);
        return base;
    };
    // Each row: command, arguments, and the refusal, or "" where the arguments are read.
    const std::tuple<const char*, Json, std::string> cases[] = {
        {"sync_apply_published",
         {{"workspaceId", "w"},
          {"changes", Json::array({Json::array({1, "item", "i", "deleted"})})},
          {"myUserId", "me"}},
         ""},
        {"sync_apply_published",
         {{"workspaceId", "w"}, {"changes", Json::array({Json::array({1, "item", "i"})})}, {"myUserId", "me"}},
         "invalid args `changes` for command `sync_apply_published`: invalid length 3, expected struct ChangeEntryArg "
         "with 8 elements"},
        {"sync_record_server_conflicts",
         {{"workspaceId", "w"},
          {"myUserId", "me"},
          {"conflicts", Json::array({Json::array({"item", "i", nullptr, "gone"})})}},
         ""},
        {"db_list_objects",
         with(session, {{"schema", "s"}, {"kinds", Json::array({Json{{"table", nullptr}}, "view"})}}), ""},
        {"db_list_objects", with(session, {{"schema", "s"}, {"kinds", Json::array({Json{{"table", 1}}})}}),
         "invalid args `kinds` for command `db_list_objects`: invalid type: integer `1`, expected unit variant"},
        {"db_list_objects", with(session, {{"schema", "s"}, {"kinds", Json::array({5})}}),
         "invalid args `kinds` for command `db_list_objects`: invalid type: integer `5`, expected string or map"},
        {"db_object_ddl", with(session, {{"objectRef", Json::array({"s", "t", "table", nullptr})}}), ""},
        {"db_object_ddl", with(session, {{"objectRef", Json::array({"s", "t", Json{{"view", nullptr}}})}}),
         "invalid args `objectRef` for command `db_object_ddl`: invalid length 3, expected struct ObjectRef with 4 "
         "elements"},
        {"db_object_ddl", with(session, {{"objectRef", Json{{"schema", "s"}, {"name", "t"}, {"kind", "table"}}}}), ""},
    };
    for (const auto& [name, args, want] : cases) {
        platform::Invocation inv;
        inv.cmd = name;
        inv.args = args;
        inv.app = &app;
        std::optional<std::pair<bool, Json>> answer;
        inv.respond = [&](bool ok, Json v) { answer.emplace(ok, std::move(v)); };
        ASSERT_TRUE(lib::invoke_dispatch(table, inv));
        app.join();
        ASSERT_TRUE(answer) << name;
        const std::string text = answer->second.is_string() ? answer->second.get<std::string>() : "";
        if (want.empty())
            EXPECT_FALSE(text.starts_with("invalid args")) << name << " " << args.dump() << ": " << text;
        else
            EXPECT_EQ(text, want) << name << " " << args.dump();
    }
}

TEST(CommandDescription, AreasAndShapesAreConsistent) {
    std::set<std::string_view> areas;
    for (const auto& a : cmd::areas()) EXPECT_TRUE(areas.insert(a.name).second) << a.name;
    for (const auto& r : cmd::rows()) EXPECT_TRUE(areas.count(r.area)) << r.name;
    ASSERT_NE(cmd::shape("TxMode"), nullptr);
    EXPECT_EQ(cmd::shape("TxMode")->variants.size(), 2u);
    ASSERT_NE(cmd::shape("ObjectKind"), nullptr);
    EXPECT_EQ(cmd::shape("ObjectKind")->expect, "string or map");
    EXPECT_EQ(cmd::shape("SaveItemArgs"), nullptr);
    EXPECT_EQ(lib::area_title("items"), "workspaces store");
}

}  // namespace

namespace {

TEST(ProgramAreas, BodiesComeFromProvidedAreasAndStepsKeepTheirOrder) {
    const auto& areas = lib::program_areas();
    std::set<std::string_view> provided;
    for (const auto& a : cmd::areas())
        if (a.provided) provided.insert(a.name);
    std::set<std::string_view> with_bodies;
    for (const auto& spec : lib::catalogue()) {
        if (!areas.commands.find_body(spec.name)) continue;
        EXPECT_EQ(provided.count(spec.area), 1u) << spec.name << " has a body outside a provided area";
        with_bodies.insert(spec.area);
    }
    EXPECT_EQ(with_bodies, provided) << "a provided area attaches no command";
    // Start-up and exit steps run in the order of their keys.
    std::vector<int> keys;
    for (const auto& [order, step] : areas.steps.on_database) keys.push_back(order);
    EXPECT_EQ(keys, (std::vector<int>{lib::step_order::kChangeLogCollapse, lib::step_order::kLegacyBaselines,
                                      lib::step_order::kClientProtocol}));
}

TEST(ProgramAreas, AttachingOneAreaGivesOnlyItsCommands) {
    lib::CommandTable table;
    lib::attach_areas(table, nullptr, {"cookies"});
    EXPECT_NE(table.find_body("get_cookies"), nullptr);
    EXPECT_EQ(table.find_body("load_items"), nullptr);
}

}  // namespace
