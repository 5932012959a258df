#include "infrastructure/db_client/postgres.hpp"

#include "infrastructure/db_client/sql_lexer.hpp"

namespace brevane_lib::infrastructure::db_client {

std::vector<std::string> leading_keywords(std::string_view text, std::size_t n) { return sql_leading_words(text, n); }

StatementKind classify_statement(std::string_view text) {
    auto w = leading_keywords(text, 4);
    w.resize(4);
    const auto& w0 = w[0];
    if (w0 == "END" || w0 == "BEGIN" || w0 == "START" || w0 == "ABORT" || w0 == "COMMIT" || w0 == "ROLLBACK" ||
        w0 == "SAVEPOINT" || w0 == "RELEASE")
        return StatementKind::TransactionControl;
    if (w0 == "PREPARE" && w[1] == "TRANSACTION") return StatementKind::TransactionControl;
    if (w0 == "COPY") {
        // STDIN and STDOUT as words, not inside a name, a string or a comment.
        for (bool standard : {true, false}) {
            const auto tokens = lex_sql(text, {standard});
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                if (tokens[i].kind != SqlToken::Word) continue;
                const auto w = sql_name(text, tokens, i);
                if (w == "stdin" || w == "stdout") return StatementKind::CopyStdio;
            }
        }
        return StatementKind::Ordinary;
    }
    if (w0 == "DROP" && (w[1] == "DATABASE" || (w[1] == "INDEX" && w[2] == "CONCURRENTLY")))
        return StatementKind::NoTransactionBlock;
    if (w0 == "ALTER" && w[1] == "SYSTEM") return StatementKind::NoTransactionBlock;
    if (w0 == "VACUUM") return StatementKind::NoTransactionBlock;
    if (w0 == "CREATE") {
        if (w[1] == "DATABASE") return StatementKind::NoTransactionBlock;
        const std::size_t k = w[1] == "UNIQUE" ? 2 : 1;
        if (k + 1 < 4 && w[k] == "INDEX" && w[k + 1] == "CONCURRENTLY") return StatementKind::NoTransactionBlock;
    }
    if (w0 == "REINDEX")
        for (const auto& x : w)
            if (x == "CONCURRENTLY") return StatementKind::NoTransactionBlock;
    if (w0 == "CLUSTER" && w[1].empty()) return StatementKind::NoTransactionBlock;
    return StatementKind::Ordinary;
}

std::string command_tag(const std::string& word, std::optional<std::uint64_t> count) {
    if (!count) return word;
    if (*count != 0) return word + " " + std::to_string(*count);
    static const char* const kCounted[] = {"INSERT", "UPDATE", "DELETE", "SELECT", "MOVE", "COPY", "FETCH"};
    for (const char* c : kCounted)
        if (word == c) return word + " 0";
    return word;
}

const char* tx_state_name(TxState s) {
    switch (s) {
        case TxState::Idle: return "idle";
        case TxState::Active: return "active";
        case TxState::Failed: return "failed";
    }
    return "idle";
}

nlohmann::ordered_json to_json(const ResultColumn& c) {
    nlohmann::ordered_json j;
    j["name"] = c.name;
    j["typeOid"] = c.type_oid;
    j["typeName"] = c.type_name;
    j["tableOid"] = c.table_oid ? nlohmann::ordered_json(*c.table_oid) : nullptr;
    j["columnAttnum"] = c.column_attnum ? nlohmann::ordered_json(*c.column_attnum) : nullptr;
    return j;
}

nlohmann::ordered_json rows_json(std::vector<Row>&& rows) {
    auto arr = nlohmann::ordered_json::array();
    arr.get_ref<nlohmann::ordered_json::array_t&>().reserve(rows.size());
    for (auto& r : rows) {
        auto row = nlohmann::ordered_json::array();
        auto& cells = row.get_ref<nlohmann::ordered_json::array_t&>();
        cells.reserve(r.size());
        for (auto& c : r) cells.push_back(std::move(c));
        arr.get_ref<nlohmann::ordered_json::array_t&>().push_back(std::move(row));
    }
    return arr;
}

namespace {

constexpr auto kReplaceInvalid = nlohmann::ordered_json::error_handler_t::replace;

void put_answer_value(std::string& out, const nlohmann::ordered_json& v) {
    out += v.dump(-1, ' ', false, kReplaceInvalid);
}

void put_answer_flag(std::string& out, const char* key, bool v) {
    out += key;
    out += v ? "true" : "false";
}

}  // namespace

std::string json_text(const ExecResult& r) {
    if (r.kind != ExecResult::Kind::Rows) return to_json(r).dump(-1, ' ', false, kReplaceInvalid);
    std::string out;
    out.reserve(256);
    out += R"({"kind":"rows","resultId":)";
    put_answer_value(out, r.result_id);
    out += R"(,"columns":)";
    auto cols = nlohmann::ordered_json::array();
    for (const auto& c : r.columns) cols.push_back(to_json(c));
    put_answer_value(out, cols);
    out += R"(,"rows":)";
    r.rows.append_to(out);
    put_answer_flag(out, R"(,"hasMore":)", r.has_more);
    out += R"(,"totalFetched":)";
    out += std::to_string(r.total_fetched);
    put_answer_flag(out, R"(,"capped":)", r.capped);
    out += '}';
    return out;
}

std::string json_text(const FetchPage& p) {
    std::string out = R"({"rows":)";
    p.rows.append_to(out);
    put_answer_flag(out, R"(,"hasMore":)", p.has_more);
    out += R"(,"totalFetched":)";
    out += std::to_string(p.total_fetched);
    put_answer_flag(out, R"(,"capped":)", p.capped);
    out += '}';
    return out;
}

nlohmann::ordered_json to_json(const ExecResult& r) {
    nlohmann::ordered_json j;
    switch (r.kind) {
        case ExecResult::Kind::Rows: return nlohmann::ordered_json::parse(json_text(r));
        case ExecResult::Kind::Command:
            j["kind"] = "command";
            j["tag"] = r.tag;
            j["rowsAffected"] = r.rows_affected ? nlohmann::ordered_json(*r.rows_affected) : nullptr;
            break;
        case ExecResult::Kind::Error:
            j["kind"] = "error";
            j["error"] = to_json(r.error);
            break;
    }
    return j;
}

nlohmann::ordered_json to_json(const FetchPage& p) { return nlohmann::ordered_json::parse(json_text(p)); }

nlohmann::ordered_json to_json(const SchemaInfo& s) {
    nlohmann::ordered_json j;
    j["name"] = s.name;
    j["isSystem"] = s.is_system;
    return j;
}

nlohmann::ordered_json to_json(const ExtensionInfo& e) {
    nlohmann::ordered_json j;
    j["name"] = e.name;
    j["version"] = e.version;
    j["schema"] = e.schema;
    j["oid"] = e.oid;
    return j;
}

void NoticeChannel::push(Notice n) {
    {
        std::lock_guard lk(m_);
        if (closed_) return;
        queue_.push_back(std::move(n));
    }
    cv_.notify_all();
}

void NoticeChannel::close() {
    {
        std::lock_guard lk(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::optional<Notice> NoticeChannel::next() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    Notice n = std::move(queue_.front());
    queue_.pop_front();
    return n;
}

}  // namespace brevane_lib::infrastructure::db_client
