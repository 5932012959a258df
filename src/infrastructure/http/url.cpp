#include "infrastructure/http/url.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include <idn2.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::http {

namespace {

using support::text::ascii_lower;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

// Removes ASCII tab and newlines anywhere, as browsers do before parsing.
std::string strip_tab_newline(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

std::expected<ParsedUrl, std::string> from_boost(const boost::urls::url_view& u) {
    ParsedUrl p;
    p.scheme = ascii_lower(u.scheme());
    p.has_authority = u.has_authority();
    if (p.is_http()) {
        if (!u.has_authority() || u.encoded_host().empty()) return std::unexpected("empty host");
        std::string host = ascii_lower(std::string_view(u.encoded_host_address()));
        if (u.host_type() == boost::urls::host_type::ipv6) host = "[" + host + "]";
        if (u.host_type() == boost::urls::host_type::name || u.host_type() == boost::urls::host_type::ipv4) {
            for (char c : host) {
                unsigned char b = static_cast<unsigned char>(c);
                if (b <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
                    c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || b == 0x7f)
                    return std::unexpected("invalid domain character");
            }
        }
        if (u.host_type() == boost::urls::host_type::ipvfuture) return std::unexpected("invalid IPv6 address");
        p.host = host;
    } else if (u.has_authority()) {
        p.host = ascii_lower(std::string_view(u.encoded_host_address()));
    }
    if (u.has_userinfo()) {
        p.user = std::string(u.encoded_user());
        p.password = std::string(u.encoded_password());
    }
    if (u.has_port()) {
        std::string_view ps = u.port();
        if (!ps.empty()) {
            if (ps.size() > 5 || !std::all_of(ps.begin(), ps.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::unexpected("invalid port number");
            unsigned long n = std::stoul(std::string(ps));
            if (n > 65535) return std::unexpected("invalid port number");
            if (default_port(p.scheme) != static_cast<std::uint16_t>(n)) p.port = static_cast<std::uint16_t>(n);
        }
    }
    p.path = std::string(u.encoded_path());
    if (p.path.empty() && p.is_http()) p.path = "/";
    if (u.has_query()) p.query = std::string(u.encoded_query());
    if (u.has_fragment()) p.fragment = std::string(u.encoded_fragment());
    return p;
}

}  // namespace

std::string_view trim_ascii(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

bool is_plain_header_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7e);
    });
}

std::string ParsedUrl::serialize() const {
    std::string out = scheme + ":";
    if (has_authority || !host.empty() || is_http()) {
        out += "//";
        if (!user.empty() || !password.empty()) {
            out += user;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string ParsedUrl::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

namespace {

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The scheme at the start of `t` (lower case) and the offset after its ":",
// or none when `t` has no scheme.
std::optional<std::pair<std::string, std::size_t>> leading_scheme(std::string_view t) {
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return std::nullopt;
    for (std::size_t i = 1; i < t.size(); ++i) {
        char c = t[i];
        if (c == ':') return std::pair{ascii_lower(t.substr(0, i)), i + 1};
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    }
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

enum class EncodeSet { Userinfo, Path, Query, Fragment };

bool needs_encoding(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b >= 0x7f) return true;
    switch (set) {
        case EncodeSet::Fragment: return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::Query: return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
        case EncodeSet::Path:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' || b == '{' ||
                   b == '}';
        case EncodeSet::Userinfo:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' || b == '{' ||
                   b == '}' || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
                   b == ']' || b == '^' || b == '|';
    }
    return false;
}

std::string percent_encode(std::string_view s, EncodeSet set) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        unsigned char b = static_cast<unsigned char>(c);
        if (needs_encoding(b, set)) {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One IPv4 part: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        base = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = hex_value(c);
        if (d < 0 || d >= base) return std::nullopt;
        v = v * base + d;
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: already out of range
    }
    return v;
}

// The last label (a single trailing dot ignored) is a number, so the host
// must be an IPv4 address.
bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    auto dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
    return false;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
    std::vector<std::uint64_t> nums;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::unexpected("invalid IPv4 address");
        nums.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return std::unexpected("invalid IPv4 address");
    if (nums.back() >= (std::uint64_t{1} << (8 * (5 - nums.size())))) return std::unexpected("invalid IPv4 address");
    std::uint64_t v = nums.back();
    for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
    return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
    const auto fail = std::unexpected(std::string("invalid IPv6 address"));
    std::uint16_t a[8] = {};
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    if (i < in.size() && in[i] == ':') {
        if (in.size() < 2 || in[1] != ':') return fail;
        i += 2;
        compress = ++piece;
    }
    while (i < in.size()) {
        if (piece == 8) return fail;
        if (in[i] == ':') {
            if (compress != -1) return fail;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && i < in.size() && hex_value(in[i]) >= 0) {
            value = value * 16 + hex_value(in[i]);
            ++i;
            ++length;
        }
        if (i < in.size() && in[i] == '.') {
            if (length == 0) return fail;
            i -= length;
            if (piece > 6) return fail;
            int seen = 0;
            while (i < in.size()) {
                int v4 = -1;
                if (seen > 0) {
                    if (in[i] == '.' && seen < 4)
                        ++i;
                    else
                        return fail;
                }
                if (i >= in.size() || in[i] < '0' || in[i] > '9') return fail;
                while (i < in.size() && in[i] >= '0' && in[i] <= '9') {
                    int n = in[i] - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return fail;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return fail;
                    ++i;
                }
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail;
            break;
        }
        if (i < in.size() && in[i] == ':') {
            ++i;
            if (i >= in.size()) return fail;
        } else if (i < in.size()) {
            return fail;
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    // Serialise with the longest run of two or more zero pieces compressed.
    int best = -1, best_len = 1;
    for (int s = 0; s < 8;) {
        int e = s;
        while (e < 8 && a[e] == 0) ++e;
        if (e - s > best_len) best = s, best_len = e - s;
        s = e == s ? s + 1 : e;
    }
    std::string out = "[";
    char buf[8];
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            out += k == 0 ? "::" : ":";
            k += best_len - 1;
            continue;
        }
        std::snprintf(buf, sizeof buf, "%x", a[k]);
        out += buf;
        if (k != 7) out += ":";
    }
    return out + "]";
}

bool forbidden_domain_byte(unsigned char b) {
    return b <= 0x20 || b == '#' || b == '/' || b == ':' || b == '<' || b == '>' || b == '?' || b == '@' || b == '[' ||
           b == '\\' || b == ']' || b == '^' || b == '|' || b == '%' || b == 0x7f;
}

// Domain to ASCII: Unicode names through IDNA (UTS #46, non-transitional);
// ASCII names are lower-cased, and their "xn--" labels must be real
// Punycode of a name that IDNA would produce again.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    const auto bad = std::unexpected(std::string("invalid international domain name"));
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    if (ascii) {
        out = ascii_lower(domain);
    } else {
        char* converted = nullptr;
        int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK || !converted) return bad;
        out = ascii_lower(converted);
        idn2_free(converted);
    }
    std::size_t start = 0;
    for (;;) {
        auto dot = out.find('.', start);
        std::string label = out.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.rfind("xn--", 0) == 0) {
            char* unicode = nullptr;
            if (idn2_to_unicode_8z8z(label.c_str(), &unicode, 0) != IDN2_OK || !unicode) return bad;
            std::string u(unicode);
            idn2_free(unicode);
            char* again = nullptr;
            int rc = idn2_to_ascii_8z(u.c_str(), &again, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
            bool same = rc == IDN2_OK && again && ascii_lower(again) == label;
            if (again) idn2_free(again);
            if (!same) return bad;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (out.empty()) return bad;
    return out;
}

std::expected<std::string, std::string> parse_host(std::string_view input) {
    if (input.empty()) return std::unexpected("empty host");
    if (input.front() == '[') {
        if (input.back() != ']') return std::unexpected("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    for (char c : *ascii)
        if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::unexpected("invalid domain character");
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A special URL's path: "\" is "/", dot segments resolved, unsafe bytes escaped.
std::string parse_path(std::string_view input) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    if (!input.empty() && (input[0] == '/' || input[0] == '\\')) start = 1;
    for (;;) {
        std::size_t end = start;
        while (end < input.size() && input[end] != '/' && input[end] != '\\') ++end;
        std::string_view seg = input.substr(start, end - start);
        bool last = end >= input.size();
        if (double_dot(seg)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(seg, EncodeSet::Path));
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() ? "/" : out;
}

// Everything after "scheme:" of an http(s) URL.
std::expected<ParsedUrl, std::string> parse_special(std::string scheme, std::string_view rest) {
    ParsedUrl p;
    p.scheme = std::move(scheme);
    p.has_authority = true;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::size_t auth_end = 0;
    while (auth_end < rest.size() && rest[auth_end] != '/' && rest[auth_end] != '\\' && rest[auth_end] != '?' &&
           rest[auth_end] != '#')
        ++auth_end;
    std::string_view authority = rest.substr(0, auth_end);
    rest.remove_prefix(auth_end);
    // The last "@" ends the user-info; earlier ones belong to it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::unexpected("empty host");
        auto colon = info.find(':');
        p.user = percent_encode(info.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) p.password = percent_encode(info.substr(colon + 1), EncodeSet::Userinfo);
    }
    // The port starts at the last ":" outside brackets.
    std::string_view host_text = authority;
    std::size_t port_colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            port_colon = i;
            break;
        }
    }
    if (port_colon != std::string_view::npos) {
        host_text = authority.substr(0, port_colon);
        std::string_view ps = authority.substr(port_colon + 1);
        if (host_text.empty()) return std::unexpected("empty host");
        if (!std::all_of(ps.begin(), ps.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::unexpected("invalid port number");
        if (!ps.empty()) {
            std::size_t k = ps.find_first_not_of('0');
            std::string_view digits = k == std::string_view::npos ? std::string_view("0") : ps.substr(k);
            if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535)
                return std::unexpected("invalid port number");
            auto n = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
            if (default_port(p.scheme) != n) p.port = n;
        }
    }
    auto host = parse_host(host_text);
    if (!host) return std::unexpected(host.error());
    p.host = std::move(*host);
    std::string_view path = rest, query, fragment;
    bool has_query = false, has_fragment = false;
    if (auto hash = path.find('#'); hash != std::string_view::npos) {
        fragment = path.substr(hash + 1);
        path = path.substr(0, hash);
        has_fragment = true;
    }
    if (auto q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
        has_query = true;
    }
    p.path = parse_path(path);
    if (has_query) p.query = percent_encode(query, EncodeSet::Query);
    if (has_fragment) p.fragment = percent_encode(fragment, EncodeSet::Fragment);
    return p;
}

// Other schemes keep the generic reading; the client refuses them anyway.
std::expected<ParsedUrl, std::string> parse_generic(const std::string& t) {
    auto r = boost::urls::parse_uri(t);
    if (!r) return std::unexpected("invalid domain character");
    return from_boost(*r);
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    std::string t = strip_tab_newline(trim_ascii(text));
    auto scheme = leading_scheme(t);
    if (!scheme) return std::unexpected("relative URL without a base");
    if (is_special(scheme->first)) return parse_special(scheme->first, std::string_view(t).substr(scheme->second));
    return parse_generic(t);
}

std::expected<ParsedUrl, std::string> resolve_url(const ParsedUrl& base, std::string_view reference) {
    std::string ref = strip_tab_newline(trim_ascii(reference));
    if (!base.is_http()) return parse_url(ref);
    if (auto scheme = leading_scheme(ref)) {
        std::string_view after = std::string_view(ref).substr(scheme->second);
        // "http:path" against an http base is relative to it.
        bool relative_same_scheme =
            scheme->first == base.scheme && (after.empty() || (after[0] != '/' && after[0] != '\\'));
        if (!relative_same_scheme) return parse_url(ref);
        ref = std::string(after);
    }
    ParsedUrl b = base;
    b.fragment.reset();
    std::string origin = b.scheme + "://";
    if (!b.user.empty() || !b.password.empty()) origin += b.user + (b.password.empty() ? "" : ":" + b.password) + "@";
    origin += b.host + (b.port ? ":" + std::to_string(*b.port) : "");
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) return parse_url(b.scheme + ":" + ref);
    if (!ref.empty() && is_slash(ref[0])) return parse_url(origin + ref);
    if (ref.empty()) return parse_url(origin + b.path + (b.query ? "?" + *b.query : ""));
    if (ref[0] == '?') return parse_url(origin + b.path + ref);
    if (ref[0] == '#') return parse_url(origin + b.path + (b.query ? "?" + *b.query : "") + ref);
    std::string dir = b.path.substr(0, b.path.rfind('/') + 1);
    return parse_url(origin + dir + ref);
}

}  // namespace brevane_lib::infrastructure::http
