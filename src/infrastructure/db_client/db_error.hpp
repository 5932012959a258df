#pragma once
// The one form of every database failure, and the quoting of names and texts
// put into SQL text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::db_client {

struct DbError {
    std::optional<std::string> sqlstate;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
    std::optional<std::int32_t> position;

    // Not part of the record's JSON: how the session layer tells a dead
    // connection and a statement time-out from a failure of the statement.
    enum class Kind { Statement, ConnectionLost, TimedOut };
    Kind kind = Kind::Statement;

    bool connection_lost() const { return kind == Kind::ConnectionLost; }
    bool timed_out() const { return kind == Kind::TimedOut; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

DbError db_error_from_message(std::string message);
DbError connection_lost_error(std::string message = "connection closed");

// {sqlstate, message, detail, hint, position}, every key written.
nlohmann::ordered_json to_json(const DbError& e);

std::string quote_identifier(std::string_view name);
std::string qualified_name(std::string_view schema, std::string_view name);
// A SQL string literal: each single quote doubled, the whole in single quotes.
std::string quote_literal(std::string_view text);

}  // namespace brevane_lib::infrastructure::db_client
