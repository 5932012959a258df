#include "infrastructure/http/cookie_jar.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <libpsl.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "infrastructure/http/url.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::http {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s.front() == '+' || s.front() == '-') {
        neg = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t v = 0;
    std::string text = (neg ? "-" : "") + std::string(s);
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Days from 1970-01-01 to y-m-01 in the proleptic Gregorian calendar (m 1..12).
std::int64_t days_from_civil(std::int64_t y, unsigned m) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool is_ip_literal(const std::string& host) {
    if (!host.empty() && host.front() == '[') return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

struct StmtHolder {
    sqlite3_stmt* s = nullptr;
    ~StmtHolder() { if (s) sqlite3_finalize(s); }
};

void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::optional<std::string> url_host(const std::string& url) {
    std::string_view t = trim_ascii(url);
    if (t.rfind("https://", 0) != 0 && t.rfind("http://", 0) != 0) return std::nullopt;
    auto p = parse_url(t);
    if (!p || p->host.empty()) return std::nullopt;
    return p->host;
}

std::string url_path(const std::string& url) {
    auto p = parse_url(url);
    if (!p || p->path.empty() || p->path.front() != '/') return "/";
    return p->path;
}

bool url_is_secure(const std::string& url) {
    return lower(std::string(trim_ascii(url))).rfind("https://", 0) == 0;
}

std::optional<std::int64_t> parse_cookie_date(const std::string& text) {
    auto f = split_ws(text);
    if (f.size() < 5) return std::nullopt;
    auto day = parse_i64(f[1]);
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    unsigned month = 0;
    if (f[2].size() == 3) {
        std::string m = lower(f[2]);
        for (unsigned i = 0; i < 12; ++i)
            if (m == months[i]) month = i + 1;
    }
    auto year = parse_i64(f[3]);
    if (!day || !month || !year) return std::nullopt;
    // Two-digit years as browsers read them.
    if (*year >= 70 && *year <= 99) *year += 1900;
    else if (*year >= 0 && *year <= 69) *year += 2000;
    std::vector<std::string> t;
    std::size_t start = 0;
    for (;;) {
        auto e = f[4].find(':', start);
        t.push_back(f[4].substr(start, e == std::string::npos ? std::string::npos : e - start));
        if (e == std::string::npos) break;
        start = e + 1;
    }
    if (t.size() < 2) return std::nullopt;
    auto h = parse_i64(t[0]);
    auto mi = parse_i64(t[1]);
    if (!h || !mi) return std::nullopt;
    std::int64_t sec = 0;
    if (t.size() >= 3)
        if (auto s = parse_i64(t[2])) sec = *s;
    if (*year > 1'000'000'000 || *year < -1'000'000'000) return std::nullopt;
    return 86400 * (days_from_civil(*year, month) + *day - 1) + 3600 * *h + 60 * *mi + sec;
}

std::optional<ParsedCookie> parse_set_cookie(const std::string& header, std::int64_t now_secs) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto e = header.find(';', start);
        parts.emplace_back(trim_ascii(std::string_view(header).substr(start, e == std::string::npos ? std::string::npos : e - start)));
        if (e == std::string::npos) break;
        start = e + 1;
    }
    auto eq = parts[0].find('=');
    if (eq == std::string::npos) return std::nullopt;
    ParsedCookie c;
    c.name = std::string(trim_ascii(std::string_view(parts[0]).substr(0, eq)));
    c.value = std::string(trim_ascii(std::string_view(parts[0]).substr(eq + 1)));
    if (c.name.empty()) return std::nullopt;
    std::optional<std::int64_t> max_age, expires;
    bool have_max_age = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        auto e = p.find('=');
        std::string name = lower(std::string(trim_ascii(std::string_view(p).substr(0, e))));
        bool has_value = e != std::string::npos;
        std::string value = has_value ? std::string(trim_ascii(std::string_view(p).substr(e + 1))) : "";
        if (name == "path") {
            if (has_value) c.path = value;
        } else if (name == "domain") {
            if (has_value) {
                std::size_t k = value.find_first_not_of('.');
                c.domain = lower(k == std::string::npos ? "" : value.substr(k));
            }
        } else if (name == "secure") {
            c.secure = true;
        } else if (name == "httponly") {
            c.http_only = true;
        } else if (name == "samesite") {
            c.same_site = has_value ? std::optional<std::string>(value) : std::nullopt;
        } else if (name == "max-age") {
            if (has_value)
                if (auto n = parse_i64(value)) {
                    max_age = (*n > 0 && now_secs > INT64_MAX - *n) ? INT64_MAX : now_secs + *n;
                    have_max_age = true;
                }
        } else if (name == "expires") {
            if (has_value) expires = parse_cookie_date(value);
        }
    }
    // Max-Age wins over Expires whatever their order.
    c.expires_at = have_max_age ? max_age : expires;
    return c;
}

bool domain_matches(const std::string& host, const std::string& domain) {
    std::string h = lower(host), d = lower(domain);
    if (h == d) return true;
    if (is_ip_literal(h)) return false;
    return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
           h[h.size() - d.size() - 1] == '.';
}

bool is_public_suffix(const std::string& domain) {
    return psl_is_public_suffix(psl_builtin(), domain.c_str()) != 0;
}

bool allowed_by_list(const std::string& domain, const std::vector<std::string>& allowed) {
    if (allowed.empty()) return true;
    std::size_t k = domain.find_first_not_of('.');
    std::string d = k == std::string::npos ? "" : domain.substr(k);
    for (const auto& raw : allowed) {
        std::string entry(trim_ascii(raw));
        if (entry.empty()) continue;
        if (d == entry) return true;
        if (d.size() > entry.size() && d.compare(d.size() - entry.size(), entry.size(), entry) == 0 &&
            d[d.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string cookie_allowed_domains_key(const std::optional<std::string>& account_id) {
    if (account_id && !account_id->empty()) return "cookie_allowed_domains_" + *account_id;
    return "cookie_allowed_domains_local";
}

std::expected<std::optional<std::string>, std::string> read_cookie_allowed_domains(sqlite3* db, const std::string& key) {
    StmtHolder st;
    if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = ?1", -1, &st.s, nullptr) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    bind_text(st.s, 1, key);
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return std::optional<std::string>{};
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
    if (sqlite3_column_type(st.s, 0) == SQLITE_NULL)
        return std::unexpected(std::string("Invalid column type Null at index: 0, name: value"));
    return std::optional<std::string>(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
}

std::vector<std::string> allowed_domains_or_empty(sqlite3* db, const std::string& key) {
    auto text = read_cookie_allowed_domains(db, key);
    if (!text || !*text) return {};
    auto j = nlohmann::json::parse(**text, nullptr, false);
    if (!j.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& e : j) {
        if (!e.is_string()) return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

void store_cookies(sqlite3* db, const std::string& account, const std::optional<std::string>& account_option,
                   const std::string& request_url, const std::vector<std::string>& values,
                   std::int64_t now_ms, std::int64_t now_secs) {
    if (values.empty()) return;
    auto allowed = allowed_domains_or_empty(db, cookie_allowed_domains_key(account_option));
    std::string host = url_host(request_url).value_or("");
    for (const auto& v : values) {
        auto c = parse_set_cookie(v, now_secs);
        if (!c) continue;
        if (!c->domain.empty()) {
            if (host.empty() || !domain_matches(host, c->domain)) continue;
            // A Domain that is a public suffix would reach every site under it.
            if (is_public_suffix(c->domain)) {
                if (lower(host) != c->domain) continue;
            }
        }
        if (c->domain.empty()) c->domain = lower(host);
        if (!allowed_by_list(c->domain, allowed)) continue;
        StmtHolder st;
        const char* sql =
            "INSERT INTO cookies (id, account_id, domain, name, value, path, secure, http_only, same_site, "
            "created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
            "ON CONFLICT(account_id, domain, name, path) DO UPDATE SET value=?5, secure=?7, http_only=?8, "
            "same_site=?9, expires_at=?11";
        if (sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr) != SQLITE_OK) return;
        bind_text(st.s, 1, support::runtime::new_id());
        bind_text(st.s, 2, account);
        bind_text(st.s, 3, c->domain);
        bind_text(st.s, 4, c->name);
        bind_text(st.s, 5, c->value);
        bind_text(st.s, 6, c->path);
        sqlite3_bind_int64(st.s, 7, c->secure ? 1 : 0);
        sqlite3_bind_int64(st.s, 8, c->http_only ? 1 : 0);
        if (c->same_site) bind_text(st.s, 9, *c->same_site); else sqlite3_bind_null(st.s, 9);
        sqlite3_bind_int64(st.s, 10, now_ms);
        if (c->expires_at) sqlite3_bind_int64(st.s, 11, *c->expires_at); else sqlite3_bind_null(st.s, 11);
        if (sqlite3_step(st.s) != SQLITE_DONE) return;
    }
}

std::expected<std::string, std::string> cookie_header_for(sqlite3* db, const std::string& account,
                                                          const std::string& host, const std::string& path,
                                                          bool secure, std::int64_t now_secs) {
    StmtHolder st;
    const char* sql =
        "SELECT name, value, path, secure FROM cookies WHERE account_id = ?1 AND (domain = ?2 OR ?2 LIKE '%.' "
        "|| domain) AND (expires_at IS NULL OR expires_at > ?3)";
    if (sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr) != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    bind_text(st.s, 1, account);
    bind_text(st.s, 2, host);
    sqlite3_bind_int64(st.s, 3, now_secs);
    std::string out;
    for (;;) {
        int rc = sqlite3_step(st.s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db)));
        if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT || sqlite3_column_type(st.s, 1) != SQLITE_TEXT ||
            sqlite3_column_type(st.s, 2) != SQLITE_TEXT || sqlite3_column_type(st.s, 3) != SQLITE_INTEGER)
            continue;
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
        std::string value = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
        std::string cpath = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2));
        bool csecure = sqlite3_column_int64(st.s, 3) == 1;
        bool match = cpath == path ||
                     (path.rfind(cpath, 0) == 0 && (cpath.ends_with('/') || (path.size() > cpath.size() && path[cpath.size()] == '/')));
        if (!match || (csecure && !secure)) continue;
        if (!out.empty()) out += "; ";
        out += name + "=" + value;
    }
    return out;
}

}  // namespace brevane_lib::infrastructure::http
