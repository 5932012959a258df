// A result's columns and rows as the page reads them: the column
// descriptions, each row written as JSON, and the text forms a query is
// wrapped in for the types without a form of their own here.
#include "infrastructure/db_client/pg_results.hpp"

#include <libpq-fe.h>

#include <algorithm>

#include "infrastructure/db_client/sql_lexer.hpp"

namespace brevane_lib::infrastructure::db_client::pg {

ResultColumn describe_column(const PGresult* d, int c, const PgType& type) {
    ResultColumn col;
    col.name = PQfname(d, c);
    col.type_oid = PQftype(d, c);
    col.type_name = type.name;
    if (Oid t = PQftable(d, c); t != InvalidOid) {
        col.table_oid = t;
        col.column_attnum = static_cast<std::int16_t>(PQftablecol(d, c));
    }
    return col;
}

std::string_view value_of(const PGresult* r, int row, int c) {
    return {PQgetvalue(r, row, c), static_cast<std::size_t>(PQgetlength(r, row, c))};
}

std::optional<int> append_json_row(JsonRows& rows, const std::vector<std::shared_ptr<const PgType>>& types,
                                   const PGresult* res, int i) {
    std::string& out = rows.start_row();
    const int n = PQnfields(res);
    for (int c = 0; c < n; ++c) {
        if (c > 0) out += ',';
        if (PQgetisnull(res, i, c)) {
            out += "null";
            continue;
        }
        if (!append_pg_value_json(out, *types[static_cast<std::size_t>(c)], value_of(res, i, c))) {
            rows.drop_row();
            return c;
        }
    }
    rows.end_row();
    return std::nullopt;
}

bool reads_through_cursor(std::string_view sql) {
    const auto w = leading_keywords(sql, 1);
    if (w.empty()) return false;
    if (w[0] == "SELECT" || w[0] == "VALUES" || w[0] == "TABLE") return true;
    if (w[0] != "WITH") return false;
    const auto tokens = lex_sql(sql);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != SqlToken::Word) continue;
        const auto name = sql_name(sql, tokens, i);
        if (name && (*name == "insert" || *name == "update" || *name == "delete" || *name == "merge")) return false;
    }
    return true;
}

std::optional<TextView> text_view(std::string_view sql, const std::vector<bool>& as_text) {
    if (std::find(as_text.begin(), as_text.end(), true) == as_text.end()) return std::nullopt;
    if (!check_fragment(sql)) return std::nullopt;
    std::string list, names;
    for (std::size_t i = 0; i < as_text.size(); ++i) {
        const std::string name = "brevane_" + std::to_string(i + 1);
        list += (i ? ", " : "") + (as_text[i] ? "q." + name + "::text" : "q." + name);
        names += (i ? ", " : "") + name;
    }
    // The line break ends a line comment the query may end with.
    return TextView{"SELECT " + list + " FROM (\n", "\n) AS q(" + names + ")"};
}

}  // namespace brevane_lib::infrastructure::db_client::pg
