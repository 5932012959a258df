#pragma once
// The identity service's token answer, read strictly and written back with
// all seven keys in a fixed order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::app_auth {

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> refresh_token_expires_in;
    std::optional<std::string> scope;
    std::optional<std::string> id_token;
};

// The reader's description of the first fault, e.g. "missing field
// `access_token` at line 1 column 20".
std::expected<TokenResponse, std::string> read_token_response(std::string_view text);

nlohmann::ordered_json token_response_to_json(const TokenResponse& r);

}  // namespace brevane_lib::infrastructure::app_auth
