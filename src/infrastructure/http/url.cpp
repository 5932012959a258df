#include "infrastructure/http/url.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace brevane_lib::infrastructure::http {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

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
    p.scheme = lower(u.scheme());
    p.has_authority = u.has_authority();
    if (p.is_http()) {
        if (!u.has_authority() || u.encoded_host().empty()) return std::unexpected("empty host");
        std::string host = lower(std::string_view(u.encoded_host_address()));
        if (u.host_type() == boost::urls::host_type::ipv6) host = "[" + host + "]";
        if (u.host_type() == boost::urls::host_type::name || u.host_type() == boost::urls::host_type::ipv4) {
            for (char c : host) {
                unsigned char b = static_cast<unsigned char>(c);
                if (b <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                    c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || b == 0x7f)
                    return std::unexpected("invalid domain character");
            }
        }
        if (u.host_type() == boost::urls::host_type::ipvfuture) return std::unexpected("invalid IPv6 address");
        p.host = host;
    } else if (u.has_authority()) {
        p.host = lower(std::string_view(u.encoded_host_address()));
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

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    std::string t = strip_tab_newline(trim_ascii(text));
    if (auto pos = t.find("://"); pos != std::string::npos) {
        std::string_view auth = std::string_view(t).substr(pos + 3);
        auth = auth.substr(0, auth.find_first_of("/?#"));
        if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
        if (!auth.empty() && auth.front() != '[') {
            if (auto c = auth.find(':'); c != std::string_view::npos) {
                auto port = auth.substr(c + 1);
                if (!std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                    return std::unexpected("invalid port number");
                auth = auth.substr(0, c);
            }
        }
        std::string scheme = lower(std::string_view(t).substr(0, pos));
        if ((scheme == "http" || scheme == "https") && auth.empty()) return std::unexpected("empty host");
    }
    auto r = boost::urls::parse_uri(t);
    if (!r) {
        // Tell the common causes apart for the redirect error text.
        auto pos = t.find("://");
        if (pos == std::string::npos) return std::unexpected("relative URL without a base");
        std::string_view rest = std::string_view(t).substr(pos + 3);
        rest = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
        if (rest.empty()) return std::unexpected("empty host");
        if (rest.front() == '[') return std::unexpected("invalid IPv6 address");
        if (auto c = rest.rfind(':'); c != std::string_view::npos) {
            auto port = rest.substr(c + 1);
            if (!std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                return std::unexpected("invalid port number");
        }
        return std::unexpected("invalid domain character");
    }
    return from_boost(*r);
}

std::expected<ParsedUrl, std::string> resolve_url(const ParsedUrl& base, std::string_view reference) {
    std::string ref = strip_tab_newline(trim_ascii(reference));
    // Browsers read "\" as "/" in http(s) URLs.
    if (base.is_http()) std::replace(ref.begin(), ref.end(), '\\', '/');
    // An absolute reference is parsed on its own so its errors read the same.
    auto colon = ref.find(':');
    auto slash = ref.find_first_of("/?#");
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash) && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(ref[0])))
        return parse_url(ref);
    ParsedUrl b = base;
    b.fragment.reset();
    const std::string base_text = b.serialize();
    auto bu = boost::urls::parse_uri(base_text);
    if (!bu) return std::unexpected("invalid domain character");
    auto rr = boost::urls::parse_uri_reference(ref);
    if (!rr) {
        if (ref.rfind("//", 0) == 0) return parse_url(b.scheme + ":" + ref);
        return std::unexpected("invalid domain character");
    }
    boost::urls::url dest;
    auto res = boost::urls::resolve(*bu, *rr, dest);
    if (!res) return std::unexpected("invalid domain character");
    dest.normalize_path();
    return from_boost(dest);
}

}  // namespace brevane_lib::infrastructure::http
