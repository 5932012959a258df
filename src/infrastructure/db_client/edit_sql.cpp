#include "infrastructure/db_client/edit_sql.hpp"

#include "infrastructure/db_client/pg_types.hpp"
#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// Types below this oid come with the server itself; the client knows them.
constexpr std::uint32_t kFirstUserTypeOid = 10000;
// A chain of domains, arrays and ranges longer than this is no real type.
constexpr int kMaxUnwrap = 64;

bool is_citext(std::string_view name) { return support::text::ascii_iequals(name, "citext"); }

// The rule for a type of the server's own: unwrap arrays (the "_" types),
// ranges and domains, then read enums, composites, citext and the types the
// client formats itself as they are, and every other type as text.
bool builtin_needs_text_cast(std::uint32_t oid, const TypeCache& cache) {
    for (int i = 0; i < kMaxUnwrap; ++i) {
        auto it = cache.find(oid);
        if (it == cache.end()) break;
        const auto& t = it->second;
        if (t.typtype == 'b' && t.typelem && t.typname.starts_with('_')) {
            oid = t.typelem;
        } else if (t.typtype == 'r' && t.rngsubtype) {
            oid = t.rngsubtype;
        } else if (t.typtype == 'd' && t.typbasetype) {
            oid = t.typbasetype;
        } else {
            break;
        }
    }
    if (auto it = cache.find(oid); it != cache.end()) {
        if (it->second.typtype == 'e' || it->second.typtype == 'c') return false;
        if (is_citext(it->second.typname)) return false;
    }
    return builtin_type_name(oid).empty();
}

const TableColumn* find_column(const std::vector<TableColumn>& columns, const std::string& name) {
    for (const auto& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

const std::string& cast_type_of(const TableColumn& c) { return c.cast_type.empty() ? c.format_type : c.cast_type; }

DbError unknown_column(const std::string& name) { return db_error_from_message("unknown column \"" + name + "\""); }

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

bool column_needs_text_cast(std::uint32_t oid, const TypeCache& cache) {
    for (int i = 0; i < kMaxUnwrap; ++i) {
        if (oid < kFirstUserTypeOid) return builtin_needs_text_cast(oid, cache);
        auto it = cache.find(oid);
        if (it == cache.end()) return true;
        const auto& t = it->second;
        switch (t.typtype) {
            case 'c':
            case 'e': return false;
            case 'd': oid = t.typbasetype; continue;
            case 'b':
                if (t.typelem) {
                    oid = t.typelem;
                    continue;
                }
                break;
            case 'r':
            case 'm':
                if (t.rngsubtype) {
                    oid = t.rngsubtype;
                    continue;
                }
                break;
            default: break;
        }
        return !is_citext(t.typname);
    }
    return true;
}

std::string render_param_value(Params& params, const std::string& format_type,
                               const std::optional<std::string>& value) {
    params.push_back(value);
    return "CAST($" + std::to_string(params.size()) + "::text AS " + format_type + ")";
}

std::string render_inline_value(const std::string& format_type, const std::optional<std::string>& value) {
    if (!value) return "CAST(NULL AS " + format_type + ")";
    std::string lit = "'";
    for (char c : *value) {
        if (c == '\'') lit.push_back('\'');
        lit.push_back(c);
    }
    return "CAST(" + lit + "' AS " + format_type + ")";
}

std::expected<std::string, DbError> identity_where(const std::vector<TableColumn>& columns,
                                                   const std::vector<std::string>& identity_columns,
                                                   const IdentityMap& identity, const RenderValue& render) {
    if (identity_columns.empty())
        return std::unexpected(db_error_from_message(
            "this table has no primary key or unique NOT NULL index \xe2\x80\x94 it is read-only"));
    std::vector<std::string> conds;
    for (const auto& name : identity_columns) {
        auto v = identity.find(name);
        if (v == identity.end())
            return std::unexpected(db_error_from_message("missing identity value for column \"" + name + "\""));
        const auto* col = find_column(columns, name);
        if (!col) return std::unexpected(unknown_column(name));
        if (!v->second)
            conds.push_back(quote_identifier(name) + " IS NULL");
        else
            conds.push_back(quote_identifier(name) + " = " + render(cast_type_of(*col), v->second));
    }
    return joined(conds, " AND ");
}

std::expected<std::string, DbError> build_change_statement(const std::string& schema, const std::string& table,
                                                           const std::vector<TableColumn>& columns,
                                                           const std::vector<std::string>& identity_columns,
                                                           const std::string& select_list, const RowChange& change,
                                                           const RenderValue& render) {
    const std::string q = qualified_name(schema, table);
    const std::string returning = " RETURNING " + select_list;
    switch (change.kind) {
        case RowChange::Kind::Update: {
            if (change.values.empty()) return std::unexpected(db_error_from_message("update has no columns to set"));
            std::vector<std::string> sets;
            for (const auto& [name, value] : change.values) {  // in byte order of the names
                const auto* col = find_column(columns, name);
                if (!col) return std::unexpected(unknown_column(name));
                if (value.kind == EditValue::Kind::Default)
                    return std::unexpected(db_error_from_message("DEFAULT is only valid in an insert, not an update"));
                sets.push_back(quote_identifier(name) + " = " + render(cast_type_of(*col), value.value));
            }
            auto where = identity_where(columns, identity_columns, change.identity, render);
            if (!where) return std::unexpected(where.error());
            return "UPDATE " + q + " SET " + joined(sets, ", ") + " WHERE " + *where + returning;
        }
        case RowChange::Kind::Insert: {
            if (change.values.empty()) return std::unexpected(db_error_from_message("insert has no values"));
            std::vector<std::string> names, values;
            for (const auto& [name, value] : change.values) {
                const auto* col = find_column(columns, name);
                if (!col) return std::unexpected(unknown_column(name));
                names.push_back(quote_identifier(name));
                values.push_back(value.kind == EditValue::Kind::Default ? "DEFAULT"
                                                                        : render(cast_type_of(*col), value.value));
            }
            return "INSERT INTO " + q + " (" + joined(names, ", ") + ") VALUES (" + joined(values, ", ") + ")" +
                   returning;
        }
        case RowChange::Kind::Delete: {
            auto where = identity_where(columns, identity_columns, change.identity, render);
            if (!where) return std::unexpected(where.error());
            return "DELETE FROM " + q + " WHERE " + *where + returning;
        }
    }
    return std::unexpected(db_error_from_message("unknown change"));
}

}  // namespace brevane_lib::infrastructure::db_client
