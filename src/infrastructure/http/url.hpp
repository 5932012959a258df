#pragma once
// The one place that reads URLs for the HTTP client and the cookie jar:
// http(s) URLs parsed and serialised the way a browser's URL bar would
// (lower-case scheme and host, default port dropped, "/" for an empty path).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::http {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string user;
    std::string password;
    std::string host;                     // lower case; IPv6 in brackets
    std::optional<std::uint16_t> port;    // none when default or absent
    std::string path;                     // never empty for http(s)
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
    bool has_authority = false;

    std::string serialize() const;
    // Scheme, host and port as a browser writes an origin (the default port left out).
    std::string origin() const;
    bool is_http() const { return scheme == "http" || scheme == "https"; }
};

// Parses an absolute URL. Errors are the URL parser's texts ("empty host",
// "invalid port number", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base").
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// Resolves a reference (relative, absolute-path, scheme-relative or
// absolute) against a base.
std::expected<ParsedUrl, std::string> resolve_url(const ParsedUrl& base, std::string_view reference);

// Trims ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s);

// Every byte is a tab or within space..tilde.
bool is_plain_header_text(std::string_view s);

}  // namespace brevane_lib::infrastructure::http
