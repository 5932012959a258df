#include "infrastructure/db_client/db_error.hpp"

namespace brevane_lib::infrastructure::db_client {

DbError db_error_from_message(std::string message) {
    DbError e;
    e.message = std::move(message);
    return e;
}

DbError connection_lost_error(std::string message) {
    DbError e;
    e.message = std::move(message);
    e.kind = DbError::Kind::ConnectionLost;
    return e;
}

nlohmann::ordered_json to_json(const DbError& e) {
    auto opt = [](const auto& v) -> nlohmann::ordered_json { return v ? nlohmann::ordered_json(*v) : nullptr; };
    nlohmann::ordered_json j;
    j["sqlstate"] = opt(e.sqlstate);
    j["message"] = e.message;
    j["detail"] = opt(e.detail);
    j["hint"] = opt(e.hint);
    j["position"] = opt(e.position);
    return j;
}

std::string quote_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string qualified_name(std::string_view schema, std::string_view name) {
    return quote_identifier(schema) + "." + quote_identifier(name);
}

std::string quote_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client
