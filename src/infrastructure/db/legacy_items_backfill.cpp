#include "infrastructure/db/legacy_items_backfill.hpp"

namespace brevane_lib::infrastructure::db {

Result backfill_legacy_items(Connection&) {
    return std::unexpected(std::string("legacy items backfill is not available in this build"));
}

Result run_items_backfill(Connection& c) {
    if (auto r = c.exec("PRAGMA foreign_keys=OFF;"); !r) return r;
    auto restore = [&c] { (void)c.exec("PRAGMA foreign_keys=ON;"); };
    auto tx = Transaction::begin(c, Transaction::Kind::Deferred);
    if (!tx) {
        restore();
        return std::unexpected(tx.error());
    }
    auto r = backfill_legacy_items(c);
    if (r) {
        auto bad = c.scalar_int("SELECT COUNT(*) FROM pragma_foreign_key_check");
        if (!bad) r = std::unexpected(bad.error());
        else if (*bad > 0) r = std::unexpected("legacy items backfill left " + std::to_string(*bad) + " rows with a missing parent");
    }
    if (r) r = tx->commit();
    else tx->rollback();
    restore();
    return r;
}

}  // namespace brevane_lib::infrastructure::db
