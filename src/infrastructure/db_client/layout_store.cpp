#include "infrastructure/db_client/layout_store.hpp"

#include "infrastructure/db_client/store_rows.hpp"
#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace sj = support::json;

namespace {

using Ordered = nlohmann::ordered_json;

StoreResult<std::optional<Ordered>> load_layout_row(Connection& c, const std::string& account_id,
                                                    const std::string& ds_id, const std::string& database,
                                                    const std::string& schema) {
    auto s = c.cached(
        "SELECT positions_json, viewport_json, hidden_json, updated_at FROM db_diagram_layouts WHERE account_id = ?1 "
        "AND ds_id = ?2 AND database = ?3 AND schema = ?4");
    if (!s) return std::unexpected(s.error());
    if (auto b = s->bind_all({account_id, ds_id, database, schema}); !b) return std::unexpected(b.error());
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Ordered>{};
    RowReader r(*s);
    const auto positions = r.text(0);
    const auto viewport = r.text(1);
    const auto hidden = r.text(2);
    const auto updated_at = r.int64(3);
    if (r.fault()) return std::unexpected(*r.fault());
    Ordered j;
    j["positions"] = parse_layout_json(positions, "{}");
    j["viewport"] = parse_layout_json(viewport, "{}");
    j["hidden"] = parse_layout_json(hidden, "[]");
    j["updatedAt"] = updated_at;
    return std::optional<Ordered>(std::move(j));
}

}  // namespace

ReadResult<SaveLayoutArgs> read_save_layout_args(const Json& v) {
    SaveLayoutArgs a;
    auto any = [](const Json& value) -> sj::Read<Json> { return value; };
    auto text = [](std::string_view key, std::string& slot) {
        return sj::FieldRule{key, true, true, sj::into(slot, sj::as_text)};
    };
    auto value = [&](std::string_view key, Json& slot) { return sj::FieldRule{key, true, true, sj::into(slot, any)}; };
    auto fault = sj::read_fields(
        v, "SaveLayoutArgs",
        {text("accountId", a.account_id), text("dsId", a.ds_id), text("database", a.database), text("schema", a.schema),
         value("positions", a.positions), value("viewport", a.viewport), value("hidden", a.hidden)});
    return sj::finish(std::move(a), std::move(fault));
}

Ordered parse_layout_json(const std::string& text, const char* fallback) {
    auto v = Ordered::parse(text, nullptr, false);
    if (v.is_discarded()) return Ordered::parse(fallback);
    return v;
}

StoreResult<std::optional<Ordered>> get_layout(Connection& c, const std::string& account_id, const std::string& ds_id,
                                               const std::string& database, const std::string& schema) {
    if (auto own = require_ds_owner(c, ds_id, account_id); !own) return std::unexpected(own.error());
    return load_layout_row(c, account_id, ds_id, database, schema);
}

StoreResult<Ordered> save_layout(Connection& c, const SaveLayoutArgs& a, const std::string& new_id, std::int64_t now) {
    if (auto own = require_ds_owner(c, a.ds_id, a.account_id); !own) return std::unexpected(own.error());
    auto written = c.run(
        "INSERT INTO db_diagram_layouts (id, ds_id, account_id, database, schema, positions_json, viewport_json, "
        "hidden_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(account_id, ds_id, "
        "database, schema) DO UPDATE SET positions_json = excluded.positions_json, viewport_json = "
        "excluded.viewport_json, hidden_json = excluded.hidden_json, updated_at = excluded.updated_at",
        {new_id, a.ds_id, a.account_id, a.database, a.schema, a.positions.dump(), a.viewport.dump(), a.hidden.dump(),
         now});
    if (!written) return std::unexpected(written.error());
    auto back = load_layout_row(c, a.account_id, a.ds_id, a.database, a.schema);
    if (!back) return std::unexpected(back.error());
    if (!*back) return std::unexpected(std::string("layout row vanished immediately after upsert"));
    return std::move(**back);
}

}  // namespace brevane_lib::infrastructure::db_client
