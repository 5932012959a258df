#pragma once
// What the store commands share: running on the locked application database
// and announcing the synced saves once their transaction has committed.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "commands/answers.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"
#include "lib/command.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

// Runs fn with the connection held; a poisoned lock is the command's answer.
template <class F>
lib::Outcome on_app_db(lib::CommandCall& call, F&& fn) {
    auto conn = support::runtime::lock_app_db(call.app());
    if (!conn) return std::unexpected(conn.error());
    return std::forward<F>(fn)(**conn);
}

// A record answered with its keys in the record's order.
inline lib::Outcome ordered(std::expected<nlohmann::ordered_json, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return lib::ordered_answer(*r);
}

// Described answer records (one, a list, or none as null), keys in their declared order.
template <class R>
lib::Outcome records(std::expected<R, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return lib::ordered_answer(answers::to_json(*r));
}

// A step that answers nothing: null, or its fault.
inline lib::Outcome done(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return lib::Json(nullptr);
}

inline void emit_changes(lib::CommandCall& call, const std::vector<infrastructure::db::Changed>& changes) {
    for (const auto& c : changes)
        support::runtime::emit_data_changed(call.app(), c.workspace_id, c.entity_type, c.entity_id);
}

}  // namespace brevane_lib::presentation::commands
