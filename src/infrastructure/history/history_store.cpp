#include "infrastructure/history/history_store.hpp"

#include "infrastructure/db/item_store.hpp"
#include "support/json/strict.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::history {

namespace sj = support::json;

std::expected<std::vector<HeaderArgs>, std::string> read_header_list(const Json* v, const char* record) {
    std::vector<HeaderArgs> out;
    if (!v || v->is_null()) return out;
    if (!v->is_array()) return std::unexpected("invalid type: " + v->dump() + ", expected a sequence");
    out.reserve(v->size());
    for (const auto& h : *v) {
        auto r = sj::RecordReader::open(h, record, {"key", "value"});
        if (!r) return std::unexpected(r.error());
        auto k = r->req_text("key");
        if (!k) return std::unexpected(k.error());
        auto val = r->req_text("value");
        if (!val) return std::unexpected(val.error());
        out.push_back({std::move(*k), std::move(*val)});
    }
    return out;
}

std::expected<AddHistoryArgs, std::string> read_add_history_args(const Json& v) {
    auto r = sj::RecordReader::open(v, "AddHistoryArgs",
                                    {"id", "workspaceId", "protocol", "method", "url", "body", "status", "responseBody",
                                     "elapsedMs", "responseSize", "error", "requestHeaders", "responseHeaders"});
    if (!r) return std::unexpected(r.error());
    AddHistoryArgs a;
    auto fail = [](const std::string& e) { return std::unexpected(e); };
    if (auto x = r->opt_text("id"); x)
        a.id = *x;
    else
        return fail(x.error());
    if (auto x = r->req_text("workspaceId"); x)
        a.workspace_id = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_text("protocol"); x)
        a.protocol = *x;
    else
        return fail(x.error());
    if (auto x = r->req_text("method"); x)
        a.method = *x;
    else
        return fail(x.error());
    if (auto x = r->req_text("url"); x)
        a.url = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_text("body"); x)
        a.body = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_i64("status"); x)
        a.status = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_text("responseBody"); x)
        a.response_body = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_i64("elapsedMs"); x)
        a.elapsed_ms = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_i64("responseSize"); x)
        a.response_size = *x;
    else
        return fail(x.error());
    if (auto x = r->opt_text("error"); x)
        a.error = *x;
    else
        return fail(x.error());
    if (auto x = read_header_list(r->field("requestHeaders"), "AddHistoryHeaderArgs"); x)
        a.request_headers = std::move(*x);
    else
        return fail(x.error());
    if (auto x = read_header_list(r->field("responseHeaders"), "AddHistoryHeaderArgs"); x)
        a.response_headers = std::move(*x);
    else
        return fail(x.error());
    return a;
}

namespace {

db::Result insert_headers(db::Connection& c, const char* sql, const std::string& owner,
                          const std::vector<HeaderArgs>& headers) {
    for (const auto& h : headers) {
        auto r = c.run(sql, {support::runtime::new_id(), owner, h.key, h.value});
        if (!r) return r;
    }
    return {};
}

}  // namespace

db::Value opt(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(std::monostate{}); }
db::Value opt(const std::optional<std::int64_t>& v) { return v ? db::Value(*v) : db::Value(std::monostate{}); }

std::expected<std::string, std::string> add_history(db::Connection& c, const AddHistoryArgs& a,
                                                    const std::string& new_row_id, std::int64_t now_ms) {
    const std::string id = a.id && !a.id->empty() ? *a.id : new_row_id;
    const std::string protocol = a.protocol.value_or("http");
    auto done = db::in_immediate(c, [&]() -> db::Result {
        auto r = c.run(
            "INSERT INTO history (id, workspace_id, protocol, method, url, body, status, response_body, elapsed_ms, "
            "response_size, error, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
            {id, a.workspace_id, protocol, a.method, a.url, opt(a.body), opt(a.status), opt(a.response_body),
             opt(a.elapsed_ms), opt(a.response_size), opt(a.error), now_ms});
        if (!r) return r;
        r = insert_headers(c,
                           "INSERT INTO history_request_headers (id, history_id, key, value) VALUES (?1, ?2, ?3, ?4)",
                           id, a.request_headers);
        if (!r) return r;
        r = insert_headers(c,
                           "INSERT INTO history_response_headers (id, history_id, key, value) VALUES (?1, ?2, ?3, ?4)",
                           id, a.response_headers);
        if (!r) return r;
        // The new row counts as one of the kept rows whatever its time says.
        return c.run(
            "DELETE FROM history WHERE workspace_id = ?1 AND id <> ?3 AND id NOT IN (SELECT id FROM history WHERE "
            "workspace_id = ?1 AND id <> ?3 ORDER BY created_at DESC LIMIT ?2)",
            {a.workspace_id, kHistoryRowsKept - 1, id});
    });
    if (!done) return std::unexpected(done.error());
    return id;
}

std::optional<std::string> column_mismatch(const db::Stmt& st, std::initializer_list<Column> columns) {
    int col = 0;
    for (const auto& want : columns) {
        using Type = db::Stmt::ColumnType;
        const Type t = st.column_type(col);
        const bool fits = t == (want.text ? Type::text : Type::integer) || (want.nullable && t == Type::null);
        if (!fits) return "Invalid column type at index: " + std::to_string(col) + ", name: " + st.column_name(col);
        ++col;
    }
    return std::nullopt;
}

template <class Header>
std::expected<std::vector<Header>, std::string> read_header_rows(db::Stmt& st) {
    std::vector<Header> out;
    for (;;) {
        auto row = st.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto err = column_mismatch(st, {{true, false}, {true, false}, {true, false}, {true, false}}))
            return std::unexpected(*err);
        out.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
    }
    return out;
}

template std::expected<std::vector<answers::HistoryHeader>, std::string> read_header_rows(db::Stmt& st);
template std::expected<std::vector<answers::SavedResponseHeader>, std::string> read_header_rows(db::Stmt& st);

namespace {

std::expected<std::vector<answers::HistoryHeader>, std::string> headers_of(db::Connection& c, const char* sql,
                                                                           const std::string& id) {
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    return read_header_rows<answers::HistoryHeader>(*st);
}

}  // namespace

std::expected<std::vector<answers::HistoryEntry>, std::string> load_history(db::Connection& c,
                                                                            const std::string& workspace_id,
                                                                            std::int64_t limit) {
    auto st = c.cached(
        "SELECT id, workspace_id, protocol, method, url, body, status, response_body, elapsed_ms, response_size, "
        "error, created_at FROM history WHERE workspace_id = ?1 ORDER BY created_at DESC LIMIT ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, workspace_id).bind(2, limit);
    std::vector<answers::HistoryEntry> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        constexpr Column T{true, false}, Tn{true, true}, In{false, true}, I{false, false};
        if (auto err = column_mismatch(*st, {T, Tn, T, T, T, Tn, In, Tn, In, In, Tn, I})) return std::unexpected(*err);
        out.push_back({.id = st->text(0),
                       .workspace_id = st->opt_text(1),
                       .protocol = st->text(2),
                       .method = st->text(3),
                       .url = st->text(4),
                       .body = st->opt_text(5),
                       .status = st->opt_int64(6),
                       .response_body = st->opt_text(7),
                       .elapsed_ms = st->opt_int64(8),
                       .response_size = st->opt_int64(9),
                       .error = st->opt_text(10),
                       .created_at = st->int64(11)});
    }
    // The header reads reuse cached statements, so they start after the row statement is done.
    for (auto& e : out) {
        auto req =
            headers_of(c, "SELECT id, history_id, key, value FROM history_request_headers WHERE history_id = ?1", e.id);
        if (!req) return std::unexpected(req.error());
        auto resp = headers_of(
            c, "SELECT id, history_id, key, value FROM history_response_headers WHERE history_id = ?1", e.id);
        if (!resp) return std::unexpected(resp.error());
        e.request_headers = std::move(*req);
        e.response_headers = std::move(*resp);
    }
    return out;
}

db::Result delete_history(db::Connection& c, const std::string& id) {
    return c.run("DELETE FROM history WHERE id = ?1", {id});
}

db::Result clear_history(db::Connection& c, const std::string& workspace_id) {
    return c.run("DELETE FROM history WHERE workspace_id = ?1", {workspace_id});
}

}  // namespace brevane_lib::infrastructure::history
