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
