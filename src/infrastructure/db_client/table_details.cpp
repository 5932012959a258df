#include "infrastructure/db_client/table_details.hpp"

#include <algorithm>

#include "infrastructure/db_client/catalog_values.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Ordered = nlohmann::ordered_json;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Maps every row of a statement with `read`; the first value that does not read fails all.
template <class T, class F>
DbResult<std::vector<T>> map_rows(DbResult<std::vector<TextRow>> rows, F read) {
    if (!rows) return std::unexpected(rows.error());
    std::vector<T> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        RowValues v(row);
        T item = read(v);
        if (v.fault()) return std::unexpected(*v.fault());
        out.push_back(std::move(item));
    }
    return out;
}

constexpr const char* kDetailKeys =
    "SELECT con.conname, array_agg(a.attname ORDER BY k.ord)\n"
    "FROM pg_constraint con\n"
    "JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord) ON true\n"
    "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum\n"
    "WHERE con.conrelid = $1::bigint::oid AND con.contype::text = $2\n"
    "GROUP BY con.conname\n"
    "ORDER BY con.conname";

constexpr const char* kDetailForeignKeys =
    "SELECT con.conname,\n"
    "array_agg(a.attname ORDER BY k.ord) AS cols,\n"
    "rn.nspname, rc.relname,\n"
    "array_agg(ra.attname ORDER BY k.ord) AS ref_cols,\n"
    "con.confupdtype::text, con.confdeltype::text\n"
    "FROM pg_constraint con\n"
    "JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord) ON true\n"
    "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum\n"
    "JOIN pg_class rc ON rc.oid = con.confrelid\n"
    "JOIN pg_namespace rn ON rn.oid = rc.relnamespace\n"
    "JOIN LATERAL unnest(con.confkey) WITH ORDINALITY AS rk(attnum, ord) ON rk.ord = k.ord\n"
    "JOIN pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = rk.attnum\n"
    "WHERE con.conrelid = $1::bigint::oid AND con.contype = 'f'\n"
    "GROUP BY con.conname, rn.nspname, rc.relname, con.confupdtype::text, con.confdeltype::text\n"
    "ORDER BY con.conname";

constexpr const char* kDetailColumns =
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod) AS data_type, NOT a.attnotnull AS nullable,\n"
    "pg_get_expr(ad.adbin, ad.adrelid) AS default_expr, a.attidentity::text, a.attgenerated::text,\n"
    "col_description(a.attrelid, a.attnum) AS comment\n"
    "FROM pg_attribute a\n"
    "LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum\n"
    "WHERE a.attrelid = $1::bigint::oid AND a.attnum > 0 AND NOT a.attisdropped\n"
    "ORDER BY a.attnum";

constexpr const char* kDetailIndexes =
    "SELECT ic.relname, pg_get_indexdef(i.indexrelid), i.indisunique, i.indisprimary\n"
    "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid\n"
    "WHERE i.indrelid = $1::bigint::oid ORDER BY ic.relname";

constexpr const char* kDetailTriggers =
    "SELECT t.tgname, pg_get_triggerdef(t.oid, true)\n"
    "FROM pg_trigger t WHERE t.tgrelid = $1::bigint::oid AND NOT t.tgisinternal ORDER BY t.tgname";

constexpr const char* kDetailChecks =
    "SELECT con.conname, pg_get_constraintdef(con.oid)\n"
    "FROM pg_constraint con WHERE con.conrelid = $1::bigint::oid AND con.contype = 'c' ORDER BY con.conname";

NamedDefinition read_named(RowValues& v) { return {v.text(0), v.text(1)}; }

}  // namespace

nlohmann::ordered_json to_json(const KeyConstraintInfo& k) {
    Ordered j;
    j["name"] = k.name;
    j["columns"] = k.columns;
    return j;
}

nlohmann::ordered_json to_json(const NamedDefinition& n) {
    Ordered j;
    j["name"] = n.name;
    j["definition"] = n.definition;
    return j;
}

nlohmann::ordered_json to_json(const ColumnDetail& c) {
    Ordered j;
    j["name"] = c.name;
    j["dataType"] = c.data_type;
    j["nullable"] = c.nullable;
    j["default"] = json_or_null(c.default_expr);
    j["identity"] = json_or_null(c.identity);
    j["generated"] = json_or_null(c.generated);
    j["comment"] = json_or_null(c.comment);
    j["isPrimaryKey"] = c.is_primary_key;
    j["isForeignKey"] = c.is_foreign_key;
    return j;
}

nlohmann::ordered_json to_json(const ForeignKeyInfo& f) {
    Ordered j;
    j["name"] = f.name;
    j["columns"] = f.columns;
    j["refSchema"] = f.ref_schema;
    j["refTable"] = f.ref_table;
    j["refColumns"] = f.ref_columns;
    j["onUpdate"] = f.on_update;
    j["onDelete"] = f.on_delete;
    return j;
}

nlohmann::ordered_json to_json(const IndexInfo& i) {
    Ordered j;
    j["name"] = i.name;
    j["definition"] = i.definition;
    j["isUnique"] = i.is_unique;
    j["isPrimary"] = i.is_primary;
    return j;
}

nlohmann::ordered_json to_json(const TableDetails& t) {
    Ordered j;
    j["columns"] = json_list(t.columns);
    j["primaryKey"] = t.primary_key ? to_json(*t.primary_key) : Ordered(nullptr);
    j["uniqueConstraints"] = json_list(t.unique_constraints);
    j["foreignKeys"] = json_list(t.foreign_keys);
    j["indexes"] = json_list(t.indexes);
    j["triggers"] = json_list(t.triggers);
    j["checks"] = json_list(t.checks);
    j["comment"] = json_or_null(t.comment);
    return j;
}

DbResult<std::int64_t> relation_oid(DbDriver& d, const ObjectRef& ref) {
    // A reference's oid is taken only while it still names that relation: a
    // tab opened before the table was dropped and made again holds an oid
    // that names nothing, or something else.
    auto row = at_most_one_row(
        ref.oid ? d.query("SELECT c.oid::bigint FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                          "n.nspname = $1 AND c.relname = $2 AND c.oid = $3::bigint::oid",
                          {ref.schema, ref.name, std::to_string(*ref.oid)})
                : d.query("SELECT c.oid::bigint FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                          "n.nspname = $1 AND c.relname = $2",
                          {ref.schema, ref.name}));
    if (!row) return std::unexpected(row.error());
    if (!*row)
        return std::unexpected(db_error_from_message("relation \"" + ref.schema + "\".\"" + ref.name + "\" not found"));
    RowValues v(**row);
    auto oid = v.int64(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return oid;
}

DbResult<std::vector<KeyConstraintInfo>> key_constraints(DbDriver& d, std::int64_t relation, const std::string& type) {
    return map_rows<KeyConstraintInfo>(d.query(kDetailKeys, {std::to_string(relation), type}), [](RowValues& v) {
        return KeyConstraintInfo{v.text(0), v.text_array(1)};
    });
}

DbResult<TableDetails> table_details(DbDriver& d, std::int64_t relation) {
    const std::string oid = std::to_string(relation);
    TableDetails t;
    auto pk = key_constraints(d, relation, "p");
    if (!pk) return std::unexpected(pk.error());
    if (!pk->empty()) t.primary_key = std::move(pk->front());
    auto unique = key_constraints(d, relation, "u");
    if (!unique) return std::unexpected(unique.error());
    t.unique_constraints = std::move(*unique);

    std::vector<std::string> pk_columns, fk_columns;
    if (t.primary_key) pk_columns = t.primary_key->columns;

    auto fks = map_rows<ForeignKeyInfo>(d.query(kDetailForeignKeys, {oid}), [](RowValues& v) {
        ForeignKeyInfo f;
        f.name = v.text(0);
        f.columns = v.text_array(1);
        f.ref_schema = v.text(2);
        f.ref_table = v.text(3);
        f.ref_columns = v.text_array(4);
        f.on_update = action_word(v.text(5));
        f.on_delete = action_word(v.text(6));
        return f;
    });
    if (!fks) return std::unexpected(fks.error());
    t.foreign_keys = std::move(*fks);
    for (const auto& f : t.foreign_keys) fk_columns.insert(fk_columns.end(), f.columns.begin(), f.columns.end());

    auto columns = map_rows<ColumnDetail>(d.query(kDetailColumns, {oid}), [&](RowValues& v) {
        ColumnDetail c;
        c.name = v.text(0);
        c.data_type = v.text(1);
        c.nullable = v.flag(2);
        auto expr = v.opt_text(3);
        const auto identity = v.text(4);
        if (v.text(5) == "s")
            c.generated = std::move(expr);
        else
            c.default_expr = std::move(expr);
        if (identity == "a")
            c.identity = "always";
        else if (identity == "d")
            c.identity = "by_default";
        c.comment = v.opt_text(6);
        c.is_primary_key = contains(pk_columns, c.name);
        c.is_foreign_key = contains(fk_columns, c.name);
        return c;
    });
    if (!columns) return std::unexpected(columns.error());
    t.columns = std::move(*columns);

    auto indexes = map_rows<IndexInfo>(d.query(kDetailIndexes, {oid}), [](RowValues& v) {
        return IndexInfo{v.text(0), v.text(1), v.flag(2), v.flag(3)};
    });
    if (!indexes) return std::unexpected(indexes.error());
    t.indexes = std::move(*indexes);

    auto triggers = map_rows<NamedDefinition>(d.query(kDetailTriggers, {oid}), read_named);
    if (!triggers) return std::unexpected(triggers.error());
    t.triggers = std::move(*triggers);

    auto checks = map_rows<NamedDefinition>(d.query(kDetailChecks, {oid}), read_named);
    if (!checks) return std::unexpected(checks.error());
    t.checks = std::move(*checks);

    auto comment = one_row(d.query("SELECT obj_description($1::bigint::oid, 'pg_class')", {oid}));
    if (!comment) return std::unexpected(comment.error());
    RowValues v(*comment);
    t.comment = v.opt_text(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return t;
}

DbResult<TableDetails> object_details(DbDriver& d, const ObjectRef& ref) {
    if (ref.kind != ObjectKind::Table && ref.kind != ObjectKind::View && ref.kind != ObjectKind::MaterializedView)
        return std::unexpected(
            db_error_from_message("structure details are only available for tables, views and materialized views"));
    auto oid = relation_oid(d, ref);
    if (!oid) return std::unexpected(oid.error());
    return table_details(d, *oid);
}

}  // namespace brevane_lib::infrastructure::db_client
