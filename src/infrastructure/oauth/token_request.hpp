#pragma once
// The three token-endpoint requests (code exchange, client credentials or
// password, refresh): one form POST each, on a client of its own, and the
// reading of the endpoint's answer, JSON or form-encoded.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/oauth/records.hpp"

namespace brevane_lib::infrastructure::oauth {

using Form = std::vector<std::pair<std::string, std::string>>;

struct OAuth2TokenResult {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> expires_in;
};
nlohmann::ordered_json token_result_to_json(const OAuth2TokenResult& r);

// The request before it is sent: what the tests look at.
struct TokenRequest {
    std::string url;
    // In the order they are sent; a name may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    Form form;
    std::string body() const;
};

TokenRequest build_exchange_code_request(const ExchangeCodeArgs& a);
TokenRequest build_fetch_token_request(const FetchTokenArgs& a);
TokenRequest build_refresh_token_request(const RefreshTokenArgs& a);

// application/x-www-form-urlencoded, as browsers write forms.
std::string form_serialize(const Form& form);
// Pairs split on "&", "+" as space, escapes decoded, bad UTF-8 replaced.
Form form_parse(std::string_view text);

// The token URL with the taking-part "url" parameters appended to its query.
std::string append_url_params(const std::string& url, const std::vector<ExtraParam>& params);

// The endpoint's answer as the page gets it, or the error text.
std::expected<OAuth2TokenResult, std::string> read_token_response(unsigned status, const std::string& body);

struct SendOptions {
    std::uint64_t timeout_ms = 30'000;
    std::uint32_t max_redirects = 10;
};

// Sends the request. Redirects are followed only within the token endpoint's
// own origin: the form carries the client secret, a password or a refresh
// token, which must not be re-posted to a host the user never named.
std::expected<OAuth2TokenResult, std::string> send_token_request(const TokenRequest& request,
                                                                 const SendOptions& options = {});

}  // namespace brevane_lib::infrastructure::oauth
