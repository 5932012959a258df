#include "infrastructure/history/results_store.hpp"

#include <algorithm>
#include <type_traits>

#include "infrastructure/db/item_store.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "support/json/strict.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::history {

namespace sj = support::json;
namespace rt = support::runtime;

namespace {

// Reads one field into `out`; answers the decoding error, if any.
template <class T, class Read>
std::optional<std::string> take(T& out, Read&& r) {
    auto v = std::forward<Read>(r)();
    if (!v) return v.error();
    out = std::move(*v);
    return std::nullopt;
}

// A JSON text member or the error the page gets for anything else.
std::expected<std::vector<std::string>, std::string> text_list(const Json* v) {
    std::vector<std::string> out;
    if (!v || v->is_null()) return out;
    auto list = sj::as_text_list(*v);
    if (!list) return std::unexpected(list.error());
    return std::move(*list);
}

}  // namespace

std::expected<SaveResponseArgs, std::string> read_save_response_args(const Json& v) {
    auto r = sj::RecordReader::open(
        v, "SaveResponseArgs",
        {"requestId", "status", "body", "elapsed_ms", "size", "headers", "test_results", "cookies"});
    if (!r) return std::unexpected(r.error());
    SaveResponseArgs a;
    for (auto err :
         {take(a.request_id, [&] { return r->req_text("requestId"); }),
          take(a.status, [&] { return r->req_i64("status"); }), take(a.body, [&] { return r->opt_text("body"); }),
          take(a.elapsed_ms, [&] { return r->req_i64("elapsed_ms"); }),
          take(a.size, [&] { return r->req_i64("size"); }),
          take(a.headers, [&] { return read_header_list(r->field("headers"), "SaveResponseHeaderArgs"); })})
        if (err) return std::unexpected(*err);
    if (const Json* tests = r->field("test_results"); tests && !tests->is_null()) {
        if (!tests->is_array()) return std::unexpected("invalid type: " + tests->dump() + ", expected a sequence");
        for (const auto& t : *tests) {
            auto tr = sj::RecordReader::open(t, "SaveResponseTestArgs", {"name", "passed", "error"});
            if (!tr) return std::unexpected(tr.error());
            TestOutcomeArgs o;
            for (auto err : {take(o.name, [&] { return tr->req_text("name"); }),
                             take(o.passed, [&] { return tr->req_flag("passed"); }),
                             take(o.error, [&] { return tr->opt_text("error"); })})
                if (err) return std::unexpected(*err);
            a.test_results.push_back(std::move(o));
        }
    }
    if (auto err = take(a.cookies, [&] { return text_list(r->field("cookies")); })) return std::unexpected(*err);
    return a;
}

// ---- saved responses

std::expected<std::string, std::string> save_response(db::Connection& c, const SaveResponseArgs& a,
                                                      const std::string& id, std::int64_t now_ms) {
    auto done = db::in_immediate(c, [&]() -> db::Result {
        auto r = c.run(
            "INSERT INTO responses (id, request_id, status, body, elapsed_ms, size, saved_at) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7)",
            {id, a.request_id, a.status, opt(a.body), a.elapsed_ms, a.size, now_ms});
        if (!r) return r;
        for (const auto& h : a.headers)
            if (r = c.run("INSERT INTO response_headers (id, response_id, key, value) VALUES (?1, ?2, ?3, ?4)",
                          {rt::new_id(), id, h.key, h.value});
                !r)
                return r;
        for (const auto& t : a.test_results)
            if (r = c.run("INSERT INTO response_test_results (id, response_id, name, passed, error) VALUES (?1, ?2, "
                          "?3, ?4, ?5)",
                          {rt::new_id(), id, t.name, std::int64_t{t.passed ? 1 : 0}, opt(t.error)});
                !r)
                return r;
        for (const auto& cookie : a.cookies)
            if (r = c.run("INSERT INTO response_cookies (id, response_id, value) VALUES (?1, ?2, ?3)",
                          {rt::new_id(), id, cookie});
                !r)
                return r;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return id;
}

namespace {

// Every row the statement selects for `key`, each read by `row` (which answers
// a record or the read error).
template <class Row>
auto rows_of(db::Connection& c, std::string_view sql, const std::string& key, Row&& row)
    -> std::expected<std::vector<typename std::invoke_result_t<Row&, const db::Stmt&>::value_type>, std::string> {
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, key);
    std::vector<typename std::invoke_result_t<Row&, const db::Stmt&>::value_type> out;
    for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto r = row(*st);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

constexpr Column kText{true, false}, kTextOrNull{true, true}, kInt{false, false}, kIntOrNull{false, true};

}  // namespace

std::expected<std::vector<answers::SavedResponse>, std::string> load_responses(db::Connection& c,
                                                                               const std::string& request_id) {
    auto list = rows_of(
        c,
        "SELECT id, request_id, status, body, elapsed_ms, size, saved_at FROM responses WHERE request_id = ?1 ORDER BY "
        "saved_at DESC",
        request_id, [](const db::Stmt& s) -> std::expected<answers::SavedResponse, std::string> {
            if (auto e = column_mismatch(s, {kText, kText, kInt, kTextOrNull, kInt, kInt, kInt}))
                return std::unexpected(*e);
            return answers::SavedResponse{.id = s.text(0),
                                          .request_id = s.text(1),
                                          .status = s.int64(2),
                                          .body = s.opt_text(3),
                                          .elapsed_ms = s.int64(4),
                                          .size = s.int64(5),
                                          .saved_at = s.int64(6)};
        });
    if (!list) return list;
    for (auto& o : *list) {
        auto headers = c.cached("SELECT id, response_id, key, value FROM response_headers WHERE response_id = ?1");
        if (!headers) return std::unexpected(headers.error());
        headers->bind(1, o.id);
        auto h = read_header_rows<answers::SavedResponseHeader>(*headers);
        if (!h) return std::unexpected(h.error());
        auto tests = rows_of(
            c,
            "SELECT id, response_id, name, passed, error FROM response_test_results WHERE "
            "response_id = ?1",
            o.id, [](const db::Stmt& s) -> std::expected<answers::SavedResponseTest, std::string> {
                if (auto e = column_mismatch(s, {kText, kText, kText, kInt, kTextOrNull})) return std::unexpected(*e);
                return answers::SavedResponseTest{s.text(0), s.text(1), s.text(2), s.int64(3) != 0, s.opt_text(4)};
            });
        if (!tests) return std::unexpected(tests.error());
        auto cookies = rows_of(c, "SELECT id, response_id, value FROM response_cookies WHERE response_id = ?1", o.id,
                               [](const db::Stmt& s) -> std::expected<answers::SavedResponseCookie, std::string> {
                                   if (auto e = column_mismatch(s, {kText, kText, kText})) return std::unexpected(*e);
                                   return answers::SavedResponseCookie{s.text(0), s.text(1), s.text(2)};
                               });
        if (!cookies) return std::unexpected(cookies.error());
        o.headers = std::move(*h);
        o.test_results = std::move(*tests);
        o.cookies = std::move(*cookies);
    }
    return list;
}

// ---- snapshots

std::expected<std::string, std::string> save_snapshot(db::Connection& c, const SaveSnapshotArgs& a,
                                                      const std::string& id, std::int64_t now_ms) {
    auto done = db::in_immediate(c, [&]() -> db::Result {
        auto r = c.run(
            "INSERT INTO snapshots (id, request_id, workspace_id, name, method, url, status, data, created_at) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {id, a.request_id, opt(a.workspace_id), a.name, a.method, a.url, a.status, a.data, now_ms});
        if (!r) return r;
        if (a.workspace_id) return sync::record_local_change(c, *a.workspace_id, "snapshot", id, "created");
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return id;
}

namespace {

constexpr const char* kSnapshotListColumns =
    "SELECT id, request_id, workspace_id, name, method, url, status, created_at FROM snapshots ";

std::expected<answers::RequestSnapshot, std::string> snapshot_summary(const db::Stmt& s) {
    if (auto e = column_mismatch(s, {kText, kText, kTextOrNull, kText, kText, kText, kInt, kInt}))
        return std::unexpected(*e);
    return answers::RequestSnapshot{.id = s.text(0),
                                    .request_id = s.text(1),
                                    .workspace_id = s.opt_text(2),
                                    .name = s.text(3),
                                    .method = s.text(4),
                                    .url = s.text(5),
                                    .status = s.int64(6),
                                    .created_at = s.int64(7)};
}

}  // namespace

std::expected<std::vector<answers::RequestSnapshot>, std::string> list_snapshots(db::Connection& c,
                                                                                 const std::string& request_id) {
    return rows_of(c, std::string(kSnapshotListColumns) + "WHERE request_id = ?1 ORDER BY created_at DESC", request_id,
                   snapshot_summary);
}

std::expected<std::vector<answers::RequestSnapshot>, std::string> list_workspace_snapshots(
    db::Connection& c, const std::string& workspace_id) {
    return rows_of(c, std::string(kSnapshotListColumns) + "WHERE workspace_id = ?1 ORDER BY created_at DESC",
                   workspace_id, snapshot_summary);
}

std::expected<std::optional<answers::RequestSnapshot>, std::string> get_snapshot(db::Connection& c,
                                                                                 const std::string& id) {
    auto list = rows_of(
        c,
        "SELECT id, request_id, workspace_id, name, method, url, status, data, created_at FROM snapshots WHERE id = ?1",
        id, [](const db::Stmt& s) -> std::expected<answers::RequestSnapshot, std::string> {
            if (auto e = column_mismatch(s, {kText, kText, kTextOrNull, kText, kText, kText, kInt, kText, kInt}))
                return std::unexpected(*e);
            return answers::RequestSnapshot{.id = s.text(0),
                                            .request_id = s.text(1),
                                            .workspace_id = s.opt_text(2),
                                            .name = s.text(3),
                                            .method = s.text(4),
                                            .url = s.text(5),
                                            .status = s.int64(6),
                                            .data = s.text(7),
                                            .created_at = s.int64(8)};
        });
    if (!list) return std::unexpected(list.error());
    if (list->empty()) return std::optional<answers::RequestSnapshot>{};
    return std::move((*list)[0]);
}

db::Result delete_snapshot(db::Connection& c, const std::string& id) {
    return db::in_immediate(c, [&]() -> db::Result {
        auto st = c.cached("SELECT workspace_id FROM snapshots WHERE id = ?1");
        if (!st) return std::unexpected(st.error());
        st->bind(1, id);
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        std::optional<std::string> ws = *row ? st->opt_text(0) : std::nullopt;
        st->reset();
        if (ws)
            if (auto r = sync::record_local_change(c, *ws, "snapshot", id, "deleted"); !r) return r;
        return c.run("DELETE FROM snapshots WHERE id = ?1", {id});
    });
}

// ---- test runs

std::expected<std::string, std::string> save_test_run(db::Connection& c, const SaveTestRunArgs& a,
                                                      const std::string& id) {
    auto r = c.run(
        "INSERT INTO test_runs (id, workspace_id, account_id, kind, target_node_id, environment_id, started_at, "
        "finished_at, status, totals, results, config, report_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13)",
        {id, a.workspace_id, a.account_id.value_or(""), a.kind, opt(a.target_node_id), opt(a.environment_id),
         a.started_at, opt(a.finished_at), a.status, opt(a.totals), opt(a.results), opt(a.config), opt(a.report_path)});
    if (!r) return std::unexpected(r.error());
    return id;
}

namespace {

// The summary's columns, the same in both queries; a whole run reads results and config after them.
// The caller has checked the column types.
template <class Run>
Run run_columns(const db::Stmt& s) {
    Run r;
    r.id = s.text(0);
    r.workspace_id = s.text(1);
    r.kind = s.text(2);
    r.target_node_id = s.opt_text(3);
    r.environment_id = s.opt_text(4);
    r.started_at = s.int64(5);
    r.finished_at = s.opt_int64(6);
    r.status = s.text(7);
    r.totals = s.opt_text(8);
    r.report_path = s.opt_text(9);
    return r;
}

constexpr std::string_view kRunColumns =
    "SELECT id, workspace_id, kind, target_node_id, environment_id, started_at, finished_at, status, totals, "
    "report_path";

}  // namespace

std::expected<std::vector<answers::TestRunSummary>, std::string> list_test_runs(
    db::Connection& c, const std::string& workspace_id, const std::string& account_id,
    const std::optional<std::string>& target_node_id, std::optional<std::int64_t> limit) {
    const std::int64_t n = limit ? std::clamp<std::int64_t>(*limit, 1, kTestRunMaxLimit) : kTestRunDefaultLimit;
    const std::string cols = std::string(kRunColumns) + " FROM test_runs WHERE workspace_id = ?1 AND account_id = ?2 ";
    auto st = target_node_id ? c.cached(cols + "AND target_node_id = ?3 ORDER BY started_at DESC LIMIT ?4")
                             : c.cached(cols + "ORDER BY started_at DESC LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    st->bind(1, workspace_id).bind(2, account_id);
    if (target_node_id)
        st->bind(3, *target_node_id).bind(4, n);
    else
        st->bind(3, n);
    std::vector<answers::TestRunSummary> out;
    for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto e = column_mismatch(*st, {kText, kText, kText, kTextOrNull, kTextOrNull, kInt, kIntOrNull, kText,
                                           kTextOrNull, kTextOrNull}))
            return std::unexpected(*e);
        out.push_back(run_columns<answers::TestRunSummary>(*st));
    }
    return out;
}

std::expected<std::optional<answers::TestRun>, std::string> get_test_run(db::Connection& c, const std::string& id,
                                                                         const std::string& account_id) {
    auto st = c.cached(std::string(kRunColumns) + ", results, config FROM test_runs WHERE id = ?1 AND account_id = ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, id).bind(2, account_id);
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<answers::TestRun>{};
    if (auto e = column_mismatch(*st, {kText, kText, kText, kTextOrNull, kTextOrNull, kInt, kIntOrNull, kText,
                                       kTextOrNull, kTextOrNull, kTextOrNull, kTextOrNull}))
        return std::unexpected(*e);
    auto row = run_columns<answers::TestRun>(*st);
    row.results = st->opt_text(10);
    row.config = st->opt_text(11);
    st->reset();
    return row;
}

db::Result delete_test_run(db::Connection& c, const std::string& id, const std::string& account_id) {
    return c.run("DELETE FROM test_runs WHERE id = ?1 AND account_id = ?2", {id, account_id});
}

std::expected<std::int64_t, std::string> rekey_test_runs(db::Connection& c, const std::string& workspace_id,
                                                         const std::string& account_id, const std::string& from,
                                                         const std::string& to) {
    if (from == to) return 0;
    auto r = c.run(
        "UPDATE test_runs SET target_node_id = ?4 WHERE workspace_id = ?1 AND account_id = ?2 AND target_node_id = ?3",
        {workspace_id, account_id, from, to});
    if (!r) return std::unexpected(r.error());
    return c.changes();
}

}  // namespace brevane_lib::infrastructure::history
