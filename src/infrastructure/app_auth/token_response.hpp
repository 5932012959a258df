#pragma once
// The identity service's token answer, read strictly (the command writes it
// back with all seven keys in their order through answers::to_json).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/answers.gen.hpp"

namespace brevane_lib::infrastructure::app_auth {

// Answered to the page as it was read, so it is the described answer record.
using TokenResponse = answers::TokenResponse;

// The reader's description of the first fault, e.g. "missing field
// `access_token` at line 1 column 20".
std::expected<TokenResponse, std::string> read_token_response(std::string_view text);

}  // namespace brevane_lib::infrastructure::app_auth
