#include "infrastructure/db_client/row_edits.hpp"

#include "infrastructure/db_client/edit_sql.hpp"
#include "infrastructure/db_client/table_pages.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

DbError lost_before_commit() {
    return connection_lost_error("the connection was lost before the changes were committed: none of them was applied");
}

DbError lost_during_commit() {
    return connection_lost_error(
        "the connection was lost while the changes were being committed: whether they were applied is unknown "
        "\xe2\x80\x94 reload the table to see before you submit them again");
}

ApplyResult rollback_and_report(DbDriver& d, std::size_t index, DbError error) {
    (void)d.query("ROLLBACK", {});
    ApplyResult r;
    r.ok = false;
    r.error = ApplyError{index, std::move(error)};
    return r;
}

}  // namespace

DbResult<ChangePreview> preview_changes(DbDriver& d, const ApplyChangesRequest& req) {
    auto oid = table_oid(d, req.schema, req.table);
    if (!oid) return std::unexpected(oid.error());
    auto columns = editable_columns(d, *oid);
    if (!columns) return std::unexpected(columns.error());
    auto resolved = resolve_edit_columns(d, *columns);
    if (!resolved) return std::unexpected(resolved.error());
    ChangePreview out;
    for (const auto& change : req.changes) {
        auto sql = build_change_statement(req.schema, req.table, *columns, req.identity_columns, resolved->select_list,
                                          change, render_inline_value);
        if (!sql) return std::unexpected(sql.error());
        out.statements.push_back(std::move(*sql));
    }
    return out;
}

DbResult<ApplyResult> apply_changes(DbDriver& d, const ApplyChangesRequest& req, bool read_only) {
    // Until the COMMIT is sent, a lost connection has applied nothing.
    auto early = [](const DbError& e) { return std::unexpected(e.connection_lost() ? lost_before_commit() : e); };
    auto oid = table_oid(d, req.schema, req.table);
    if (!oid) return early(oid.error());
    if (read_only) return std::unexpected(db_error_from_message("this data source is read-only"));
    if (req.changes.empty()) return ApplyResult{};
    auto columns = editable_columns(d, *oid);
    if (!columns) return early(columns.error());
    auto resolved = resolve_edit_columns(d, *columns);
    if (!resolved) return early(resolved.error());
    // The edits' COMMIT or ROLLBACK would end a transaction the user has open.
    if (d.tx_state() != TxState::Idle)
        return std::unexpected(db_error_from_message(
            "a transaction is open on this session \xe2\x80\x94 commit or roll it back before applying changes"));

    if (auto begin = d.query("BEGIN", {}); !begin) return early(begin.error());
    ApplyResult out;
    out.returned_rows.reserve(req.changes.size());
    for (std::size_t i = 0; i < req.changes.size(); ++i) {
        Params params;
        auto sql =
            build_change_statement(req.schema, req.table, *columns, req.identity_columns, resolved->select_list,
                                   req.changes[i], [&](const std::string& type, const std::optional<std::string>& v) {
                                       return render_param_value(params, type, v);
                                   });
        if (!sql) return rollback_and_report(d, i, sql.error());
        auto rows = d.query_cells(*sql, params, {});
        if (!rows) {
            // The server ends the transaction with the connection.
            if (rows.error().connection_lost()) return early(rows.error());
            return rollback_and_report(d, i, rows.error());
        }
        if (rows->rows.size() != 1)
            return rollback_and_report(d, i,
                                       db_error_from_message("row changed or not found (expected 1 row, got " +
                                                             std::to_string(rows->rows.size()) + ")"));
        out.returned_rows.push_back(std::move(rows->rows));
    }
    auto commit = d.query_cells("COMMIT", {}, {});
    if (!commit) return std::unexpected(commit.error().connection_lost() ? lost_during_commit() : commit.error());
    // A transaction the server had already failed answers COMMIT with ROLLBACK.
    if (commit->status != "COMMIT")
        return std::unexpected(
            db_error_from_message("the server rolled the transaction back: none of the changes was applied"));
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client
