#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace rt = support::runtime;

class StoreCommands : public test_support::CommandFixture {
  protected:
    void register_commands(lib::CommandTable& table) override {
        lib::attach_areas(table, &app_, {"items", "environments", "workspaces", "sync"});
    }
    std::string err(const std::string& name, json args) {
        auto [good, v] = call(name, std::move(args));
        EXPECT_FALSE(good) << name;
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    std::string one(const std::string& sql) {
        auto s = state_->db->prepare(sql);
        EXPECT_TRUE(s);
        if (!s || !*s->step()) return "<none>";
        return s->is_null(0) ? "NULL" : s->text(0);
    }
    std::vector<std::string> changed() {
        std::vector<std::string> out;
        for (const auto& [ev, p] : app_.events)
            if (ev == "brevane://data-changed")
                out.push_back(p["entityType"].get<std::string>() + ":" + p["entityId"].get<std::string>() + "@" +
                              p["workspaceId"].get<std::string>());
        app_.events.clear();
        return out;
    }
};

TEST_F(StoreCommands, WorkspaceItemsAndEnvironmentsThroughTheDispatcher) {
    json ws = {{"id", "w1"}, {"name", "Main"}, {"visibility", "personal"}, {"settings", R"({"b":1,"a":2})"}};
    EXPECT_TRUE(ok("save_workspace", {{"args", ws}}).is_null());
    EXPECT_TRUE(changed().empty());  // creating sends nothing
    ws["name"] = "Renamed";
    ok("save_workspace", {{"args", ws}});
    EXPECT_EQ(changed(), std::vector<std::string>{"workspace:w1@w1"});
    EXPECT_EQ(ok("load_workspaces", json::object())[0]["settings"], R"({"a":2,"b":1})");

    ok("save_items",
       {{"args", json::array({{{"id", "c"}, {"workspaceId", "w1"}, {"kind", "folder"}, {"name", "C"}, {"sortOrder", 0}},
                              {{"id", "r"},
                               {"workspaceId", "w1"},
                               {"parentId", "c"},
                               {"kind", "http"},
                               {"name", "R"},
                               {"sortOrder", 1},
                               {"data", {{"url", "u"}}}}})}});
    EXPECT_EQ(changed(), (std::vector<std::string>{"item:c@w1", "item:r@w1"}));
    EXPECT_EQ(ok("load_items", {{"workspaceId", "w1"}}).size(), 2u);
    ok("duplicate_item", {{"id", "r"}, {"newId", "r2"}, {"newParentId", "c"}, {"name", "Copy"}});
    EXPECT_EQ(changed(), std::vector<std::string>{"item:r2@w1"});
    EXPECT_EQ(ok("get_item", {{"id", "r2"}})["data"], json({{"url", "u"}}));

    ok("save_environment", {{"args",
                             {{"id", "e"},
                              {"workspaceId", "w1"},
                              {"name", "Dev"},
                              {"variables", json::array({{{"key", "k"}, {"value", "v"}, {"sortOrder", 0}}})}}}});
    EXPECT_EQ(changed(), std::vector<std::string>{"environment:e@w1"});
    EXPECT_EQ(ok("load_environments", {{"workspaceId", "w1"}})[0]["variables"][0]["key"], "k");
    EXPECT_EQ(err("save_environment", {{"args", {{"id", "e"}, {"name", "Dev"}}}}),
              "environment must belong to a workspace");

    EXPECT_EQ(one("SELECT COUNT(*) FROM change_log"), "5");  // workspace, c, r, r2, e
    ok("delete_item_subtree", {{"id", "c"}});
    ok("delete_environment", {{"id", "e"}});
    EXPECT_TRUE(changed().empty());
    EXPECT_EQ(one("SELECT COUNT(*) FROM items"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM change_log"), "1");  // never-published drafts dropped
    EXPECT_EQ(ok("sync_state_list", {{"workspaceId", "w1"}}), json::array());
    ok("sync_seed_workspace_state", {{"workspaceId", "w1"}, {"version", 7}});
    ok("sync_seed_workspace_state", {{"workspaceId", "w1"}, {"version", 8}});
    EXPECT_EQ(ok("sync_state_list", {{"workspaceId", "w1"}}),
              json::array({{{"entityType", "workspace"}, {"entityId", "w1"}, {"publishedVersion", 8}}}));
    EXPECT_EQ(one("SELECT published_payload FROM sync_state"),
              R"({"id":"w1","name":"Renamed","visibility":"personal","settings":{"a":2,"b":1}})");
    ok("delete_workspace", {{"id", "w1"}});
    EXPECT_EQ(one("SELECT COUNT(*) FROM sync_state"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM change_log"), "0");
    EXPECT_EQ(ok("dedupe_workspaces", json::object()), json::array());
}

TEST_F(StoreCommands, DecodingAndStoreErrorsChangeNothing) {
    EXPECT_EQ(err("save_item",
                  {{"args", {{"id", "x"}, {"workspaceId", "w"}, {"kind", "http"}, {"name", "n"}, {"sortOrder", 1.5}}}}),
              "invalid args `args` for command `save_item`: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(err("save_item", {{"args",
                                 {{"id", "x"},
                                  {"workspaceId", "w"},
                                  {"parentId", "nope"},
                                  {"kind", "http"},
                                  {"name", "n"},
                                  {"sortOrder", 1}}}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(err("duplicate_item", {{"id", "zz"}, {"newId", "n"}, {"name", "x"}}),
              "duplicate_item: source item zz not found");
    EXPECT_EQ(
        err("save_workspace", {{"args", {{"id", "w"}, {"name", "n"}, {"visibility", "personal"}, {"settings", "[]"}}}}),
        "invalid workspace settings: expected a JSON object");
    EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM items) + (SELECT COUNT(*) FROM workspaces) + (SELECT COUNT(*) FROM "
                  "change_log)"),
              "0");
    EXPECT_TRUE(changed().empty());
    EXPECT_FALSE(state_->db->in_transaction());
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
