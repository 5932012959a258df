#pragma once
// Repairs of the sync bookkeeping run once per start, before the connection
// is shared. Each answers how many entities it changed.

#include <cstdint>
#include <expected>
#include <string>

#include "infrastructure/db/sqlite/connection.hpp"

namespace brevane_lib::infrastructure::sync {

// Entities created and deleted here without ever being published leave no
// outbox rows (only a marker when a draft reached the server).
std::expected<std::int64_t, std::string> collapse_never_published_deletes(db::Connection& c);

// Item baselines stored in an older payload form are rewritten from the item.
std::expected<std::int64_t, std::string> refresh_legacy_item_baselines(db::Connection& c);

}  // namespace brevane_lib::infrastructure::sync
