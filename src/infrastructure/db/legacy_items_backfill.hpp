#pragma once
// One-time copy of the legacy collection and request tables into `items`.

#include <optional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::db {

// The data text of a legacy folder, from its auth, variables and scripts.
std::expected<std::string, std::string> build_legacy_folder_data(Connection& c, const std::string& id,
                                                                 const std::optional<std::string>& description);
// The item kind and data of a legacy request.
std::expected<std::pair<std::string, nlohmann::json>, std::string> build_legacy_request_data(Connection& c,
                                                                                             const std::string& id);

// Copies the legacy tables into `items` and drops them; runs inside the
// caller's open transaction.
Result backfill_legacy_items(Connection& c);

// The whole backfill as started from the migrations: foreign keys off around
// one deferred transaction (so dropping the legacy tables cascades nothing),
// orphan repairs first, a foreign-key check before the commit.
Result run_items_backfill(Connection& c);

}  // namespace brevane_lib::infrastructure::db
