#include "infrastructure/db_client/table_pages.hpp"

#include <algorithm>
#include <set>

#include "infrastructure/db_client/catalog_values.hpp"
#include "infrastructure/db_client/ctid_pages.hpp"
#include "infrastructure/db_client/pg_types.hpp"
#include "infrastructure/db_client/sql_lexer.hpp"
#include "infrastructure/db_client/table_details.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// The type look-ups follow element, base and subtypes this many levels deep.
constexpr int kTypePasses = 5;
constexpr std::uint32_t kMaxPageRows = 1000;

std::string where_clause(const std::optional<std::string>& filter) {
    if (!carries_sql_text(filter)) return "";
    return " WHERE (" + *filter + "\n)";
}

DbResult<TypeCache> type_cache(DbDriver& d, const std::vector<TableColumn>& columns) {
    TypeCache cache;
    std::vector<std::uint32_t> pending;
    for (const auto& c : columns) pending.push_back(c.type_oid);
    for (int pass = 0; pass < kTypePasses; ++pass) {
        std::set<std::uint32_t> wanted;
        for (auto oid : pending)
            if (!cache.count(oid)) wanted.insert(oid);
        if (wanted.empty()) break;
        std::string list = "{";
        for (auto oid : wanted) list += (list.size() > 1 ? "," : "") + std::to_string(oid);
        list += "}";
        auto rows = d.query(
            "SELECT t.oid::int8, t.typtype::text, t.typelem::int8, t.typbasetype::int8, t.typname, "
            "COALESCE(r.rngsubtype, 0)::int8\n"
            "FROM pg_type t\n"
            "LEFT JOIN pg_range r ON r.rngtypid = t.oid\n"
            "WHERE t.oid = ANY($1::int8[])",
            {list});
        if (!rows) return std::unexpected(rows.error());
        pending.clear();
        for (const auto& r : *rows) {
            RowValues v(r);
            TypeInfo t;
            t.oid = static_cast<std::uint32_t>(v.int64(0));
            const auto typtype = v.text(1);
            t.typtype = typtype.empty() ? ' ' : typtype[0];
            t.typelem = static_cast<std::uint32_t>(v.int64(2));
            t.typbasetype = static_cast<std::uint32_t>(v.int64(3));
            t.typname = v.text(4);
            t.rngsubtype = static_cast<std::uint32_t>(v.int64(5));
            if (v.fault()) return std::unexpected(*v.fault());
            for (auto next : {t.typelem, t.typbasetype, t.rngsubtype})
                if (next) pending.push_back(next);
            cache[t.oid] = std::move(t);
        }
    }
    return cache;
}

DbResult<RowIdentity> row_identity(DbDriver& d, std::int64_t oid) {
    auto pk = key_constraints(d, oid, "p");
    if (!pk) return std::unexpected(pk.error());
    if (!pk->empty()) return RowIdentity{"primary_key", pk->front().columns};
    auto unique = d.query(
        "SELECT ic.relname, array_agg(a.attname ORDER BY k.ord), bool_and(a.attnotnull)\n"
        "FROM pg_index i\n"
        "JOIN pg_class ic ON ic.oid = i.indexrelid\n"
        "JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) ON true\n"
        "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum\n"
        "WHERE i.indrelid = $1::bigint::oid AND i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL\n"
        "GROUP BY ic.relname, i.indexrelid\n"
        "ORDER BY ic.relname",
        {std::to_string(oid)});
    if (!unique) return std::unexpected(unique.error());
    for (const auto& r : *unique) {
        RowValues v(r);
        auto columns = v.text_array(1);
        const bool not_null = v.flag(2);
        if (v.fault()) return std::unexpected(*v.fault());
        if (not_null && !columns.empty()) return RowIdentity{"unique_index", std::move(columns)};
    }
    return RowIdentity{};
}

}  // namespace

bool carries_sql_text(const std::optional<std::string>& fragment) { return fragment && !is_blank_text(*fragment); }

DbResult<std::int64_t> table_oid(DbDriver& d, const std::string& schema, const std::string& table) {
    return relation_oid(d, ObjectRef{schema, table, ObjectKind::Table, std::nullopt});
}

DbResult<std::vector<TableColumn>> editable_columns(DbDriver& d, std::int64_t oid) {
    auto rows = d.query(
        "SELECT a.attname, a.atttypid, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull,\n"
        "  format_type(a.atttypid, -1), a.atthasdef OR a.attidentity <> '' OR a.attgenerated <> ''\n"
        "FROM pg_attribute a\n"
        "WHERE a.attrelid = $1::bigint::oid AND a.attnum > 0 AND NOT a.attisdropped\n"
        "ORDER BY a.attnum",
        {std::to_string(oid)});
    if (!rows) return std::unexpected(rows.error());
    std::vector<TableColumn> out;
    for (const auto& r : *rows) {
        RowValues v(r);
        TableColumn c{v.text(0), static_cast<std::uint32_t>(v.int64(1)), v.text(2), v.flag(3), v.text(4), v.flag(5)};
        if (v.fault()) return std::unexpected(*v.fault());
        out.push_back(std::move(c));
    }
    return out;
}

DbResult<ResolvedColumns> resolve_edit_columns(DbDriver& d, const std::vector<TableColumn>& columns) {
    auto cache = type_cache(d, columns);
    if (!cache) return std::unexpected(cache.error());
    ResolvedColumns out;
    for (const auto& c : columns) {
        const std::string q = quote_identifier(c.name);
        EditColumn e;
        e.name = c.name;
        e.type_oid = c.type_oid;
        e.format_type = c.format_type;
        e.nullable = c.nullable;
        e.has_default = c.has_default;
        e.cast_as_text = column_needs_text_cast(c.type_oid, *cache);
        if (!out.select_list.empty()) out.select_list += ", ";
        out.select_list += e.cast_as_text ? q + "::text AS " + q : q;
        const auto info = cache->find(c.type_oid);
        if (auto builtin = builtin_type_name(c.type_oid); !builtin.empty())
            e.type_name = std::string(builtin);
        else
            e.type_name = info != cache->end() ? info->second.typname : "unknown";
        if (info != cache->end() && info->second.typtype == 'e') {
            auto labels = d.query("SELECT enumlabel FROM pg_enum WHERE enumtypid = $1 ORDER BY enumsortorder",
                                  {std::to_string(c.type_oid)});
            if (!labels) return std::unexpected(labels.error());
            e.enum_values.emplace();
            for (const auto& r : *labels) e.enum_values->push_back(r.at(0).value_or(""));
        }
        out.columns.push_back(std::move(e));
    }
    return out;
}

DbResult<TablePage> table_page(DbDriver& d, const TablePageRequest& req) {
    auto oid = table_oid(d, req.schema, req.table);
    if (!oid) return std::unexpected(oid.error());
    for (const auto* fragment : {&req.filter, &req.order_by})
        if (*fragment)
            if (auto f = check_fragment(**fragment); !f) return std::unexpected(f.error());
    auto columns = editable_columns(d, *oid);
    if (!columns) return std::unexpected(columns.error());
    if (columns->empty()) return std::unexpected(db_error_from_message("table has no columns"));
    auto resolved = resolve_edit_columns(d, *columns);
    if (!resolved) return std::unexpected(resolved.error());
    auto identity = row_identity(d, *oid);
    if (!identity) return std::unexpected(identity.error());

    const std::string relation = qualified_name(req.schema, req.table);
    const std::uint32_t limit = std::clamp<std::uint32_t>(req.limit, 1, kMaxPageRows);
    // Every page ends its order with the row identity (or the rows' places),
    // so a row neither repeats nor goes missing between pages, whatever the
    // user sorts by, and a page reads the same rows again after an edit.
    std::string tie_break;
    for (const auto& c : identity->columns) tie_break += (tie_break.empty() ? "" : ", ") + quote_identifier(c);
    if (tie_break.empty()) {
        // Only tables and materialized views keep rows in places of their own;
        // a view or a partitioned table has no ctid, and its rows no order.
        auto kind =
            one_row(d.query("SELECT relkind::text FROM pg_class WHERE oid = $1::bigint::oid", {std::to_string(*oid)}));
        if (!kind) return std::unexpected(kind.error());
        if (const auto k = kind->at(0).value_or(""); k == "r" || k == "m") tie_break = "ctid";
    }
    std::vector<Row> rows;
    if (tie_break == "ctid" && !carries_sql_text(req.order_by)) {
        auto got = ctid_page(d, {*oid, relation, resolved->select_list,
                                 carries_sql_text(req.filter) ? req.filter : std::nullopt, req.offset, limit});
        if (!got) return std::unexpected(got.error());
        rows = std::move(*got);
    } else {
        std::string sql = "SELECT " + resolved->select_list + " FROM " + relation + where_clause(req.filter);
        // The line break ends a line comment the user's order may end with.
        if (carries_sql_text(req.order_by))
            sql += "\nORDER BY " + *req.order_by + (tie_break.empty() ? "" : "\n, " + tie_break);
        else if (!tie_break.empty())
            sql += "\nORDER BY " + tie_break;
        sql += "\nLIMIT $1 OFFSET $2";
        // The cap holds the page to its size even when the typed text gets round the LIMIT.
        auto got = d.query_cells(sql, {std::to_string(limit), std::to_string(req.offset)}, {limit, std::nullopt});
        if (!got) return std::unexpected(got.error());
        rows = std::move(got->rows);
    }
    TablePage page;
    page.columns = std::move(resolved->columns);
    page.rows = std::move(rows);
    page.row_identity = std::move(*identity);
    return page;
}

DbResult<std::uint64_t> table_count(DbDriver& d, const std::string& schema, const std::string& table,
                                    const std::optional<std::string>& filter) {
    if (filter)
        if (auto f = check_fragment(*filter); !f) return std::unexpected(f.error());
    auto row = one_row(d.query("SELECT COUNT(*) FROM " + qualified_name(schema, table) + where_clause(filter), {}));
    if (!row) return std::unexpected(row.error());
    RowValues v(*row);
    const auto n = v.int64(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

DbResult<std::optional<std::string>> fetch_cell(DbDriver& d, const FetchCellArgs& a) {
    auto oid = table_oid(d, a.schema, a.table);
    if (!oid) return std::unexpected(oid.error());
    auto columns = editable_columns(d, *oid);
    if (!columns) return std::unexpected(columns.error());
    if (std::none_of(columns->begin(), columns->end(), [&](const TableColumn& c) { return c.name == a.column; }))
        return std::unexpected(db_error_from_message("unknown column \"" + a.column + "\""));
    Params params;
    auto where = identity_where(*columns, a.identity_columns, a.identity,
                                [&](const std::string& type, const std::optional<std::string>& v) {
                                    return render_param_value(params, type, v);
                                });
    if (!where) return std::unexpected(where.error());
    // Two rows are enough to know the identity names more than one: the
    // whole values of every matching row are never read.
    auto rows = d.query("SELECT " + quote_identifier(a.column) + "::text FROM " + qualified_name(a.schema, a.table) +
                            " WHERE " + *where + " LIMIT 2",
                        params);
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() != 1)
        return std::unexpected(
            db_error_from_message(std::string("expected exactly 1 row, got ") + (rows->empty() ? "0" : "more than 1")));
    RowValues v(rows->front());
    auto cell = v.opt_text(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return cell;
}

}  // namespace brevane_lib::infrastructure::db_client
