#pragma once
// A record field that may be absent, written as its value or as null.

#include <optional>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::db_client {

template <class T>
nlohmann::ordered_json json_or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace brevane_lib::infrastructure::db_client
