#include "infrastructure/db_client/edit_records.hpp"

#include "infrastructure/db_client/catalog_values.hpp"
#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace sj = support::json;

namespace {

using Field = sj::FieldRule;
using Ordered = nlohmann::ordered_json;

template <class T, class R>
Field req(std::string_view key, T& slot, R reader) {
    return {key, true, true, sj::into(slot, std::move(reader))};
}

// Column name to text or null; a number or flag is refused (values are texts).
sj::Read<IdentityMap> as_identity_map(const Json& v) {
    if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "a map"));
    IdentityMap m;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.value().is_null()) {
            m[it.key()] = std::nullopt;
            continue;
        }
        auto t = sj::as_text(it.value());
        if (!t) return std::unexpected(t.error());
        m[it.key()] = std::move(*t);
    }
    return m;
}

// An object tagged by "kind": the tag, or the reading fault.
sj::Read<std::string> tag_of(const Json& v, std::string_view record, const std::vector<std::string_view>& variants) {
    if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "internally tagged enum " + std::string(record)));
    auto kind = v.find("kind");
    if (kind == v.end()) return std::unexpected(sj::missing_field("kind"));
    return sj::as_variant(*kind, variants);
}

sj::Read<EditValue> as_edit_value(const Json& v) {
    auto tag = tag_of(v, "EditValue", {"value", "default"});
    if (!tag) return std::unexpected(tag.error());
    EditValue e;
    if (*tag == "default") {
        e.kind = EditValue::Kind::Default;
        return e;
    }
    auto value = v.find("value");
    if (value == v.end() || value->is_null()) return e;
    auto t = sj::as_text(*value);
    if (!t) return std::unexpected(t.error());
    e.value = std::move(*t);
    return e;
}

sj::Read<std::map<std::string, EditValue>> as_value_map(const Json& v) {
    if (!v.is_object()) return std::unexpected(sj::invalid_type(v, "a map"));
    std::map<std::string, EditValue> m;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto e = as_edit_value(it.value());
        if (!e) return std::unexpected(e.error());
        m[it.key()] = std::move(*e);
    }
    return m;
}

sj::Read<RowChange> as_row_change(const Json& v) {
    auto tag = tag_of(v, "RowChange", {"update", "insert", "delete"});
    if (!tag) return std::unexpected(tag.error());
    RowChange c;
    std::optional<std::string> fault;
    if (*tag == "update") {
        c.kind = RowChange::Kind::Update;
        fault = sj::read_fields(v, "RowChange",
                                {req("identity", c.identity, as_identity_map), req("set", c.values, as_value_map)});
    } else if (*tag == "insert") {
        c.kind = RowChange::Kind::Insert;
        fault = sj::read_fields(v, "RowChange", {req("values", c.values, as_value_map)});
    } else {
        c.kind = RowChange::Kind::Delete;
        fault = sj::read_fields(v, "RowChange", {req("identity", c.identity, as_identity_map)});
    }
    return sj::finish(std::move(c), std::move(fault));
}

}  // namespace

ReadResult<FetchCellArgs> read_fetch_cell_args(const Json& v) {
    FetchCellArgs a;
    auto fault = sj::read_fields(
        v, "FetchCellArgs",
        {req("schema", a.schema, sj::as_text), req("table", a.table, sj::as_text),
         req("identity", a.identity, as_identity_map), req("identityColumns", a.identity_columns, sj::as_text_list),
         req("column", a.column, sj::as_text)});
    return sj::finish(std::move(a), std::move(fault));
}

ReadResult<ApplyChangesRequest> read_apply_changes_request(const Json& v) {
    ApplyChangesRequest r;
    auto fault = sj::read_fields(v, "ApplyChangesRequest",
                                 {req("schema", r.schema, sj::as_text), req("table", r.table, sj::as_text),
                                  req("identityColumns", r.identity_columns, sj::as_text_list),
                                  req("changes", r.changes, sj::as_list<RowChange>(as_row_change))});
    return sj::finish(std::move(r), std::move(fault));
}

Ordered to_json(const EditColumn& c) {
    Ordered j;
    j["name"] = c.name;
    j["typeOid"] = c.type_oid;
    j["typeName"] = c.type_name;
    j["formatType"] = c.format_type;
    j["nullable"] = c.nullable;
    j["castAsText"] = c.cast_as_text;
    j["enumValues"] = json_or_null(c.enum_values);
    j["hasDefault"] = c.has_default;
    return j;
}

Ordered to_json(const RowIdentity& r) {
    Ordered j;
    j["kind"] = r.kind;
    j["columns"] = r.columns;
    return j;
}

Ordered to_json(TablePage&& p) {
    Ordered j;
    j["columns"] = json_list(p.columns);
    j["rows"] = rows_json(std::move(p.rows));
    j["rowIdentity"] = to_json(p.row_identity);
    return j;
}

Ordered to_json(const ChangePreview& p) {
    Ordered j;
    j["statements"] = p.statements;
    return j;
}

Ordered to_json(ApplyResult&& r) {
    Ordered j;
    j["ok"] = r.ok;
    Ordered returned = Ordered::array();
    for (auto& rows : r.returned_rows) returned.push_back(rows_json(std::move(rows)));
    j["returnedRows"] = std::move(returned);
    if (r.error) {
        Ordered e;
        e["changeIndex"] = r.error->change_index;
        e["error"] = to_json(r.error->error);
        j["error"] = std::move(e);
    } else {
        j["error"] = nullptr;
    }
    return j;
}

Ordered to_json(ReadonlyQueryResult&& r) {
    Ordered j;
    j["columns"] = json_list(r.columns);
    j["rows"] = rows_json(std::move(r.rows));
    j["truncated"] = r.truncated;
    j["commandTag"] = json_or_null(r.command_tag);
    return j;
}

}  // namespace brevane_lib::infrastructure::db_client
