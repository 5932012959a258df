#include "infrastructure/http/hop_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::http {

namespace {
bool is_tchar(unsigned char c) { return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr); }
using support::text::ascii_iequals;
using support::text::ascii_lower;
}  // namespace

std::string parse_http_method(const std::string& text) {
    // Any non-ASCII byte makes the text no token, so ASCII upper-casing is
    // enough for every text that can survive.
    std::string up = text;
    for (char& c : up) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80 || !is_tchar(b)) return "GET";
        c = static_cast<char>(std::toupper(b));
    }
    if (up.empty()) return "GET";
    return up;
}

std::optional<RedirectStep> redirect_method(int status, const std::string& method, bool follow_original_method) {
    switch (status) {
        case 301:
        case 302:
            if (follow_original_method || method == "GET" || method == "HEAD") return RedirectStep{method, true};
            return RedirectStep{"GET", false};
        case 303: return RedirectStep{method == "HEAD" ? "HEAD" : "GET", false};
        case 307:
        case 308: return RedirectStep{method, true};
        default: return std::nullopt;
    }
}

bool keep_header_on_redirect(const HopContext& ctx, const std::string& name, const std::string& value) {
    std::string n = ascii_lower(name);
    if (n == "host") {
        if (ctx.hop != 0) return false;
        std::string v(trim_ascii(value));
        if (ascii_iequals(v, ctx.host)) return false;
        std::string lv = ascii_lower(v);
        std::string prefix = ascii_lower(ctx.host) + ":";
        return lv.rfind(prefix, 0) != 0;
    }
    if (n == "referer") return ctx.hop == 0;
    if (n == "cookie") return !ctx.cross_host;
    if (n == "authorization") return !ctx.cross_host || ctx.follow_auth_header;
    if (n == "content-type" || n == "content-length" || n == "content-encoding" || n == "transfer-encoding")
        return ctx.body_kept;
    return true;
}

HeaderList build_hop_headers(const HeaderList& headers, const HopContext& ctx) {
    HeaderList out;
    for (const auto& [k, v] : headers)
        if (keep_header_on_redirect(ctx, k, v)) out.emplace_back(k, v);
    return out;
}

std::string referer_value(const ParsedUrl& previous) {
    ParsedUrl p = previous;
    p.user.clear();
    p.password.clear();
    p.fragment.reset();
    return p.serialize();
}

bool referer_allowed(const ParsedUrl& previous, const ParsedUrl& next) {
    return !(previous.scheme == "https" && next.scheme == "http");
}

}  // namespace brevane_lib::infrastructure::http
