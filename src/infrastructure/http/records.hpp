#pragma once
// The three records between the page and the HTTP client: the options of a
// call, one form part, and the response.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brevane_lib::infrastructure::http {

struct HttpRequestOptions {
    bool verify_ssl = true;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> request_id;
    std::optional<std::string> account_id;
    std::optional<std::string> http_version;
    bool follow_redirects = true;
    bool follow_original_method = false;
    bool follow_auth_header = false;
    bool remove_referer_on_redirect = false;
    std::uint32_t max_redirects = 10;
    bool disable_cookie_jar = false;
    std::vector<std::string> tls_disabled_protocols;
    // The body is standard Base64 of the bytes to send (a body that is not text).
    bool body_base64 = false;
    // A redirect to another origin than the first request's ends the call
    // instead of being followed: for calls whose headers or body carry a
    // credential meant for that origin alone (a token, a client secret).
    bool same_origin_redirects = false;
};

struct FormDataPart {
    std::string key;
    std::string type;
    std::optional<std::string> value;
    std::optional<std::string> file_path;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::map<std::string, std::string> headers;
    std::vector<std::string> set_cookie_headers;
    std::string body;
    bool is_base64 = false;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t size = 0;
};

std::expected<HttpRequestOptions, std::string> read_http_request_options(const nlohmann::json& value);
std::expected<FormDataPart, std::string> read_form_data_part(const nlohmann::json& value);
std::expected<std::vector<FormDataPart>, std::string> read_form_data(const nlohmann::json& value);

// The response as the command answers it, keys in the record's own order;
// the body is moved out.
nlohmann::ordered_json http_response_to_json(HttpResponse&& r);
// The same record as JSON text, written at once into one buffer of its final
// size: a body of tens of megabytes is escaped once and never copied into a
// tree, nor grown piece by piece. The text is what dumping the record gives.
std::string http_response_json_text(HttpResponse&& r);

}  // namespace brevane_lib::infrastructure::http
