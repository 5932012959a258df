// The item tree commands. Saves and copies send one data-changed event per
// written item after the commit; deletions send none.
#include "commands/areas.gen.hpp"
#include "commands/args/items.gen.hpp"
#include "infrastructure/db/ordered_rows.hpp"
#include "infrastructure/db/item_store.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace db = infrastructure::db;

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_items(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::load_items>([](CommandCall& call, const cmd::load_items::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return ordered(db::load_items_ordered(conn, a.workspace_id));
        });
    });
    table.bind<cmd::load_item_tree>([](CommandCall& call, const cmd::load_item_tree::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return ordered(db::load_item_tree_ordered(conn, a.workspace_id));
        });
    });
    table.bind<cmd::get_item>([](CommandCall& call, const cmd::get_item::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](db::Connection& conn) -> Outcome { return ordered(db::get_item_ordered(conn, a.id)); });
    });
    table.bind<cmd::save_item>([](CommandCall& call, const cmd::save_item::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_items(conn, {a.args}, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.bind<cmd::save_items>([](CommandCall& call, const cmd::save_items::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::save_items(conn, a.args, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.bind<cmd::duplicate_item>([](CommandCall& call, const cmd::duplicate_item::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            auto events = db::duplicate_item(conn, a.id, a.new_id, a.new_parent_id, a.name, rt::now_ms());
            if (!events) return std::unexpected(events.error());
            emit_changes(call, *events);
            return Json(nullptr);
        });
    });
    table.bind<cmd::delete_item>([](CommandCall& call, const cmd::delete_item::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_item(conn, a.id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
    table.bind<cmd::delete_item_subtree>([](CommandCall& call, const cmd::delete_item_subtree::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = db::delete_item_subtree(conn, a.id); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
}
