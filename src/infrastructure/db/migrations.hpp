#pragma once
// Ordered, recorded schema steps and the start-up column repairs.

#include <functional>
#include <string>
#include <string_view>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/schema.hpp"

namespace brevane_lib::infrastructure::db::migrations {

std::expected<bool, std::string> migration_applied(Connection& c, std::string_view version);
Result record_migration(Connection& c, std::string_view version);

Result repair_cookie_columns(Connection& c);
Result repair_legacy_columns(Connection& c);

// The versions of the numbered steps, in order.
const std::vector<std::string_view>& step_versions();

inline constexpr std::string_view kItemsBackfillVersion = "0021_items_backfill";

Result run(Connection& c);

}  // namespace brevane_lib::infrastructure::db::migrations
