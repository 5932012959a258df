#pragma once
// The per-account cookie jar on the local database's `cookies` table.
// Every function works on a connection the caller has already locked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_lib::infrastructure::db {
class Connection;
}

namespace brevane_lib::infrastructure::http {

struct ParsedCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, no leading dots; empty without Domain
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::string> same_site;
    std::optional<std::int64_t> expires_at;
};

// The host of an http(s) URL (scheme in any case) as the URL parser reads
// it, lower case and in ASCII: the host the client connects to, so user-info
// or odd spellings cannot pass one host off as another.
std::optional<std::string> url_host(const std::string& url);
std::string url_path(const std::string& url);
bool url_is_secure(const std::string& url);

// A control byte other than a tab (0x00-0x08, 0x0A-0x1F, 0x7F): cookies that
// carry one are ignored, as browsers do, so none is stored or sent.
bool has_cookie_control(std::string_view text);
// Why a cookie name or value typed in by hand cannot be kept, or nothing.
std::optional<std::string> cookie_text_error(std::string_view what, std::string_view text);
// Why a name typed in by hand (surrounding blanks already removed) is no
// cookie name, or nothing: a name is a token (RFC 6265), so a separator in
// it would start another cookie or attribute in the Cookie header it goes out in.
std::optional<std::string> cookie_name_error(std::string_view name);

std::optional<std::int64_t> parse_cookie_date(const std::string& text);
std::optional<ParsedCookie> parse_set_cookie(const std::string& header, std::int64_t now_secs);

bool domain_matches(const std::string& host, const std::string& domain);
bool is_public_suffix(const std::string& domain);
bool allowed_by_list(const std::string& domain, const std::vector<std::string>& allowed);

std::string cookie_allowed_domains_key(const std::optional<std::string>& account_id);
std::expected<std::optional<std::string>, std::string> read_cookie_allowed_domains(db::Connection& db,
                                                                                   const std::string& key);
// The stored list, or empty for a missing row or an unreadable value.
std::vector<std::string> allowed_domains_or_empty(db::Connection& db, const std::string& key);

// Stores the cookies of one response; stops quietly at the first failing write.
void store_cookies(db::Connection& db, const std::string& account, const std::optional<std::string>& account_option,
                   const std::string& request_url, const std::vector<std::string>& set_cookie_values,
                   std::int64_t now_ms, std::int64_t now_secs);

std::expected<std::string, std::string> cookie_header_for(db::Connection& db, const std::string& account,
                                                          const std::string& host, const std::string& path, bool secure,
                                                          std::int64_t now_secs);

}  // namespace brevane_lib::infrastructure::http
