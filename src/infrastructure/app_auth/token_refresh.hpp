#pragma once
// Trades a refresh token for new tokens at the identity service's token
// endpoint. One client per call; nothing is kept between calls.

#include <chrono>
#include <expected>
#include <string>

#include "infrastructure/app_auth/token_response.hpp"

namespace brevane_lib::infrastructure::app_auth {

struct RefreshOptions {
    std::string token_endpoint;
    std::chrono::milliseconds time_limit{30'000};
    int max_redirects = 10;
};

// The error texts are the ones the UI reads: "Refresh token error <code>
// <reason>: <body>", "Invalid refresh response: <reader>", or the client's own.
std::expected<TokenResponse, std::string> refresh_app_token(const std::string& refresh_token,
                                                            const RefreshOptions& options);

// "Bad Request" for 400; "<unknown status code>" for a code without a standard phrase.
std::string reason_phrase(unsigned code);

}  // namespace brevane_lib::infrastructure::app_auth
