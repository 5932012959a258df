#include "infrastructure/http/cookie_jar.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <libpsl.h>
#include <nlohmann/json.hpp>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/url.hpp"
#include "support/runtime/app_state.hpp"
#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::http {

namespace {

using support::text::ascii_lower;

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
    return !host.empty() && std::all_of(host.begin(), host.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

}  // namespace

bool has_cookie_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

std::optional<std::string> cookie_text_error(std::string_view what, std::string_view text) {
    if (!has_cookie_control(text)) return std::nullopt;
    return "the cookie " + std::string(what) +
           " holds a control character (NUL, line break or another byte below 0x20 or 0x7F); cookies cannot carry one";
}

std::optional<std::string> cookie_name_error(std::string_view name) {
    if (auto bad = cookie_text_error("name", name)) return bad;
    if (name.empty()) return std::string("the cookie name is empty");
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        std::string what;
        if (c >= 0x80)
            what = "a byte that is not ASCII";
        else if (c == ' ')
            what = "a space";
        else if (c == '\t')
            what = "a tab";
        else if (separators.find(ch) != std::string_view::npos)
            what = std::string("'") + ch + "'";
        else
            continue;
        return "the cookie name holds " + what +
               "; a cookie name is letters, digits and ! # $ % & ' * + - . ^ _ ` | ~ only (RFC 6265)";
    }
    return std::nullopt;
}

std::optional<std::string> url_host(const std::string& url) {
    // The scheme in any case: the parsed URL is the one the client connects to.
    auto p = parse_url(url);
    if (!p || !p->is_http() || p->host.empty()) return std::nullopt;
    return p->host;
}

std::string url_path(const std::string& url) {
    auto p = parse_url(url);
    if (!p || p->path.empty() || p->path.front() != '/') return "/";
    return p->path;
}

bool url_is_secure(const std::string& url) {
    return ascii_lower(std::string(trim_ascii(url))).rfind("https://", 0) == 0;
}

std::optional<std::int64_t> parse_cookie_date(const std::string& text) {
    auto f = split_ws(text);
    if (f.size() < 5) return std::nullopt;
    auto day = parse_i64(f[1]);
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    unsigned month = 0;
    if (f[2].size() == 3) {
        std::string m = ascii_lower(f[2]);
        for (unsigned i = 0; i < 12; ++i)
            if (m == months[i]) month = i + 1;
    }
    auto year = parse_i64(f[3]);
    if (!day || !month || !year) return std::nullopt;
    // Two-digit years as browsers read them.
    if (*year >= 70 && *year <= 99)
        *year += 1900;
    else if (*year >= 0 && *year <= 69)
        *year += 2000;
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
    // The ranges RFC 6265 allows; they also keep the arithmetic below far
    // from overflow. A day past its month's end still runs into the next.
    if (*day < 1 || *day > 31 || *h < 0 || *h > 23 || *mi < 0 || *mi > 59 || sec < 0 || sec > 59) return std::nullopt;
    if (*year < 1601 || *year > 9999) return std::nullopt;
    return 86400 * (days_from_civil(*year, month) + *day - 1) + 3600 * *h + 60 * *mi + sec;
}

std::optional<ParsedCookie> parse_set_cookie(const std::string& header, std::int64_t now_secs) {
    if (has_cookie_control(header)) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto e = header.find(';', start);
        parts.emplace_back(
            trim_ascii(std::string_view(header).substr(start, e == std::string::npos ? std::string::npos : e - start)));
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
        std::string name = ascii_lower(std::string(trim_ascii(std::string_view(p).substr(0, e))));
        bool has_value = e != std::string::npos;
        std::string value = has_value ? std::string(trim_ascii(std::string_view(p).substr(e + 1))) : "";
        if (name == "path") {
            if (has_value) c.path = value;
        } else if (name == "domain") {
            if (has_value) {
                std::size_t k = value.find_first_not_of('.');
                c.domain = ascii_lower(k == std::string::npos ? "" : value.substr(k));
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
    std::string h = ascii_lower(host), d = ascii_lower(domain);
    if (h == d) return true;
    if (is_ip_literal(h)) return false;
    return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
           h[h.size() - d.size() - 1] == '.';
}

bool is_public_suffix(const std::string& domain) { return psl_is_public_suffix(psl_builtin(), domain.c_str()) != 0; }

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

std::expected<std::optional<std::string>, std::string> read_cookie_allowed_domains(db::Connection& db,
                                                                                   const std::string& key) {
    auto st = db.cached("SELECT value FROM settings WHERE key = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, key);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    if (st->is_null(0)) return std::unexpected(std::string("Invalid column type Null at index: 0, name: value"));
    return std::optional<std::string>(st->text(0));
}

std::vector<std::string> allowed_domains_or_empty(db::Connection& db, const std::string& key) {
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

void store_cookies(db::Connection& db, const std::string& account, const std::optional<std::string>& account_option,
                   const std::string& request_url, const std::vector<std::string>& values, std::int64_t now_ms,
                   std::int64_t now_secs) {
    if (values.empty()) return;
    // Without a host there is no domain to keep a cookie under.
    std::string host = url_host(request_url).value_or("");
    if (host.empty()) return;
    auto allowed = allowed_domains_or_empty(db, cookie_allowed_domains_key(account_option));
    for (const auto& v : values) {
        auto c = parse_set_cookie(v, now_secs);
        if (!c) continue;
        if (!c->domain.empty()) {
            if (!domain_matches(host, c->domain)) continue;
            // A Domain that is a public suffix would reach every site under it.
            if (is_public_suffix(c->domain)) {
                if (ascii_lower(host) != c->domain) continue;
            }
        }
        if (c->domain.empty()) c->domain = ascii_lower(host);
        if (!allowed_by_list(c->domain, allowed)) continue;
        auto st = db.prepare(
            "INSERT INTO cookies (id, account_id, domain, name, value, path, secure, http_only, same_site, "
            "created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
            "ON CONFLICT(account_id, domain, name, path) DO UPDATE SET value=?5, secure=?7, http_only=?8, "
            "same_site=?9, expires_at=?11");
        if (!st) return;
        st->bind(1, support::runtime::new_id())
            .bind(2, account)
            .bind(3, c->domain)
            .bind(4, c->name)
            .bind(5, c->value)
            .bind(6, c->path)
            .bind(7, c->secure ? 1 : 0)
            .bind(8, c->http_only ? 1 : 0)
            .bind(9, c->same_site)
            .bind(10, now_ms)
            .bind(11, c->expires_at);
        if (!st->run()) return;
    }
}

std::expected<std::string, std::string> cookie_header_for(db::Connection& db, const std::string& account,
                                                          const std::string& host, const std::string& path, bool secure,
                                                          std::int64_t now_secs) {
    // An empty domain would match every host ending in a dot, so such a row
    // (written by an older version) never matches.
    if (host.empty()) return std::string();
    auto st = db.cached(
        "SELECT name, value, path, secure FROM cookies WHERE account_id = ?1 AND domain <> '' AND (domain = ?2 OR "
        "?2 LIKE '%.' || domain) AND (expires_at IS NULL OR expires_at > ?3)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, account).bind(2, host).bind(3, now_secs);
    std::string out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (st->is_null(0) || st->is_null(1) || st->is_null(2) || st->is_null(3)) continue;
        std::string name = st->text(0);
        std::string value = st->text(1);
        // A row an older version kept with a control byte would break the header.
        if (has_cookie_control(name) || has_cookie_control(value)) continue;
        std::string cpath = st->text(2);
        bool csecure = st->int64(3) == 1;
        bool match =
            cpath == path || (path.rfind(cpath, 0) == 0 &&
                              (cpath.ends_with('/') || (path.size() > cpath.size() && path[cpath.size()] == '/')));
        if (!match || (csecure && !secure)) continue;
        if (!out.empty()) out += "; ";
        out += name + "=" + value;
    }
    return out;
}

}  // namespace brevane_lib::infrastructure::http
