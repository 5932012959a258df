#pragma once
// One-time copy of the legacy collection and request tables into `items`.

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::db {

// Copies the legacy tables into `items` and drops them; runs inside the
// caller's open transaction.
Result backfill_legacy_items(Connection& c);

// The whole backfill as started from the migrations: foreign keys off around
// one deferred transaction (so dropping the legacy tables cascades nothing),
// orphan repairs first, a foreign-key check before the commit.
Result run_items_backfill(Connection& c);

}  // namespace brevane_lib::infrastructure::db
