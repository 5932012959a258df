#pragma once
// The item tree of each workspace: reads, saves, copy and deletions. Writes
// run in one BEGIN IMMEDIATE transaction with their change-log entries; the
// caller holds the database lock and sends the returned events after.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::db {

using Json = nlohmann::json;

struct SaveItemArgs {
    std::string id;
    std::string workspace_id;
    std::optional<std::string> parent_id;
    std::string kind;
    std::string name;
    std::int64_t sort_order = 0;
    std::optional<Json> data;  // none keeps the stored content
};

std::expected<SaveItemArgs, std::string> read_save_item_args(const Json& v);

// A data-changed event to send once the transaction has committed.
struct Changed {
    std::string workspace_id;
    std::string entity_type;
    std::string entity_id;
};

// The Item record as the commands answer it.
std::expected<Json, std::string> item_row(const Stmt& s);

std::expected<Json, std::string> load_items(Connection& c, const std::string& workspace_id);
std::expected<Json, std::string> get_item(Connection& c, const std::string& id);
Result upsert_item(Connection& c, const SaveItemArgs& a, std::int64_t now);
std::expected<std::vector<Changed>, std::string> save_items(Connection& c, const std::vector<SaveItemArgs>& list,
                                                            std::int64_t now);
std::expected<std::vector<Changed>, std::string> duplicate_item(Connection& c, const std::string& id,
                                                                const std::string& new_id,
                                                                const std::optional<std::string>& new_parent_id,
                                                                const std::string& name, std::int64_t now);
Result delete_item(Connection& c, const std::string& id);
// Walks a parent cycle only once; deletes through the walk itself, so no
// host-parameter limit bounds the subtree.
Result delete_item_subtree(Connection& c, const std::string& id);

// Runs `body` inside BEGIN IMMEDIATE; rolls back on any failure.
template <class F>
auto in_immediate(Connection& c, F&& body) -> decltype(body()) {
    auto tx = Transaction::begin(c, Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(tx.error());
    auto r = body();
    if (!r) return r;
    if (auto cr = tx->commit(); !cr) return std::unexpected(cr.error());
    return r;
}

}  // namespace brevane_lib::infrastructure::db
