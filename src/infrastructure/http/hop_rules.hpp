#pragma once
// Per-hop decisions of the redirect loop, free of I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/http/url.hpp"

namespace brevane_lib::infrastructure::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Upper-cased method text; anything that is not a token becomes "GET".
std::string parse_http_method(const std::string& text);

struct RedirectStep {
    std::string method;
    bool keep_body;
};
std::optional<RedirectStep> redirect_method(int status, const std::string& method, bool follow_original_method);

struct HopContext {
    std::uint32_t hop = 0;
    std::string host;
    bool cross_host = false;
    bool follow_auth_header = false;
    bool body_kept = true;
};

bool keep_header_on_redirect(const HopContext& ctx, const std::string& name, const std::string& value);
HeaderList build_hop_headers(const HeaderList& headers, const HopContext& ctx);

// The redirecting URL without user name, password and fragment; none when
// a hop goes from https to http, where no Referer may leak.
std::string referer_value(const ParsedUrl& previous);
bool referer_allowed(const ParsedUrl& previous, const ParsedUrl& next);

}  // namespace brevane_lib::infrastructure::http
