// The item tree commands. Saves and copies send one data-changed event per
// written item after the commit; deletions send none.
#include "infrastructure/db/item_store.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/registry.hpp"
#include "support/json/strict.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace db = infrastructure::db;

void register_items_commands(lib::CommandTable& table) {
    table.body("load_items", [](CommandCall& call) -> Outcome {
        auto ws = call.text("workspaceId");
        if (!ws) return std::unexpected(ws.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return db::load_items(conn, *ws);
        });
    });
    table.body("get_item", [](CommandCall& call) -> Outcome {
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return db::get_item(conn, *id);
        });
    });
    table.body("save_item", [](CommandCall& call) -> Outcome {
        auto args = call.record<db::SaveItemArgs>("args", db::read_save_item_args);
        if (!args) return std::unexpected(args.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_items(conn, {*args}, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.body("save_items", [](CommandCall& call) -> Outcome {
        auto list = call.record<std::vector<db::SaveItemArgs>>(
            "args", support::json::as_list<db::SaveItemArgs>(db::read_save_item_args));
        if (!list) return std::unexpected(list.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_items(conn, *list, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.body("duplicate_item", [](CommandCall& call) -> Outcome {
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        auto new_id = call.text("newId");
        if (!new_id) return std::unexpected(new_id.error());
        auto parent = call.opt_text("newParentId");
        if (!parent) return std::unexpected(parent.error());
        auto name = call.text("name");
        if (!name) return std::unexpected(name.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::duplicate_item(conn, *id, *new_id, *parent, *name, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.body("delete_item", [](CommandCall& call) -> Outcome {
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_item(conn, *id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
    table.body("delete_item_subtree", [](CommandCall& call) -> Outcome {
        auto id = call.text("id");
        if (!id) return std::unexpected(id.error());
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_item_subtree(conn, *id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
}

}  // namespace brevane_lib::presentation::commands
