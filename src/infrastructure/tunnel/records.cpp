#include "infrastructure/tunnel/records.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <set>

#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace {

using support::text::ascii_lower;

// Decodes UTF-8, one U+FFFD for each invalid sequence; reports whether the
// bytes were valid as a whole.
std::string decode_lossy(std::string_view in, bool& valid) {
    std::string out;
    out.reserve(in.size());
    valid = true;
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= in.size();
        std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            valid = false;
            out += "\xEF\xBF\xBD";
            // Skip the lead byte and any continuation bytes that follow it.
            ++i;
            while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80 && len > 1) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

template <class J>
J headers_json(const HeaderMap& h) {
    J o = J::object();
    for (const auto& [k, v] : h) o[k] = v;
    return o;
}

template <class J>
J opt(const std::optional<std::string>& v) {
    return v ? J(*v) : J(nullptr);
}

bool private_address(std::string_view text) {
    std::string s(text);
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        auto a = ntohl(v4.s_addr);
        auto in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
        return a == 0 || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
               in(0xA9FE0000, 16);
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        static const in6_addr any{}, loop = IN6ADDR_LOOPBACK_INIT;
        if (std::equal(v6.s6_addr, v6.s6_addr + 16, any.s6_addr) ||
            std::equal(v6.s6_addr, v6.s6_addr + 16, loop.s6_addr))
            return true;
        return (v6.s6_addr[0] & 0xFE) == 0xFC || (v6.s6_addr[0] == 0xFE && (v6.s6_addr[1] & 0xC0) == 0x80);
    }
    return false;
}

bool is_address(std::string_view text) {
    std::string s(text);
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, s.c_str(), &v4) == 1 || inet_pton(AF_INET6, s.c_str(), &v6) == 1;
}

std::string_view trim(std::string_view s) {
    auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && sp(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && sp(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

void BodyCapture::add(std::string_view chunk) {
    if (chunk.empty()) return;
    total += chunk.size();
    if (bytes.size() >= kBodyCaptureLimit) {
        truncated = true;
        return;
    }
    std::size_t room = kBodyCaptureLimit - bytes.size();
    bytes.append(chunk.substr(0, room));
    if (chunk.size() > room) truncated = true;
}

BodyPreview body_preview(const BodyCapture& c) {
    BodyPreview p;
    bool valid = true;
    p.text = decode_lossy(c.bytes, valid);
    p.truncated = c.truncated;
    p.total = c.total;
    p.binary = !valid || std::any_of(c.bytes.begin(), c.bytes.end(), [](char ch) {
        auto b = static_cast<unsigned char>(ch);
        return b <= 0x08 || (b >= 0x0E && b <= 0x1F);
    });
    return p;
}

namespace {

// One writer for both kinds: an ordered value keeps the members in this
// order, a plain one sorts them.
template <class J>
J record_json(const TunnelRequestRecord& r) {
    J o = J::object();
    o["id"] = r.id;
    o["replayId"] = opt<J>(r.replay_id);
    o["replayed"] = r.replayed;
    o["startedAt"] = r.started_at;
    o["durationMs"] = r.duration_ms;
    o["method"] = r.method;
    o["path"] = r.path;
    o["query"] = r.query;
    o["clientIp"] = opt<J>(r.client_ip);
    o["requestHeaders"] = headers_json<J>(r.request_headers);
    o["requestBody"] = r.request_body;
    o["requestBodyTruncated"] = r.request_body_truncated;
    o["requestBodyBinary"] = r.request_body_binary;
    o["bytesIn"] = r.bytes_in;
    o["status"] = r.status;
    o["responseHeaders"] = headers_json<J>(r.response_headers);
    o["responseBody"] = r.response_body;
    o["responseBodyTruncated"] = r.response_body_truncated;
    o["responseBodyBinary"] = r.response_body_binary;
    o["bytesOut"] = r.bytes_out;
    o["error"] = opt<J>(r.error);
    return o;
}

}  // namespace

Ordered to_json(const TunnelRequestRecord& r) { return record_json<Ordered>(r); }
Json to_event_json(const TunnelRequestRecord& r) { return record_json<Json>(r); }

Json to_json(const TunnelRequestStart& s) {
    return Json{{"id", s.id},
                {"method", s.method},
                {"path", s.path},
                {"clientIp", opt<Json>(s.client_ip)},
                {"startedAt", s.started_at}};
}

namespace {

// JSON text, escaped to ASCII (a webview's script takes it as it stands); a
// byte that is not part of valid UTF-8 becomes U+FFFD.
void put_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [&](std::uint32_t u) {
        out += "\\u";
        out += kHex[(u >> 12) & 15];
        out += kHex[(u >> 8) & 15];
        out += kHex[(u >> 4) & 15];
        out += kHex[u & 15];
    };
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
            std::size_t j = i + 1;
            while (j < s.size()) {
                auto c = static_cast<unsigned char>(s[j]);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
                ++j;
            }
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                default: escape(b);
            }
            ++i;
            continue;
        }
        std::size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        std::uint32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            escape(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            escape(0xD800 + ((cp - 0x10000) >> 10));
            escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            escape(cp);
        }
        i += len;
    }
    out += '"';
}

template <class T>
void put_number(std::string& out, T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// One member: `name` is written as it stands (the callers' are plain ASCII).
void put_key(std::string& out, std::string_view name, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += name;
    out += "\":";
}

void put_opt(std::string& out, const std::optional<std::string>& v) {
    if (v)
        put_json_string(out, *v);
    else
        out += "null";
}

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

void put_headers(std::string& out, const HeaderMap& h) { put_header_object(out, h, put_json_string); }

std::string event_head(std::string_view ev, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    out += "{\"ev\":";
    put_json_string(out, ev);
    out += ",\"payload\":";
    return out;
}

void event_tail(std::string& out, std::string_view key) {
    out += ",\"tunnelId\":";
    put_json_string(out, key);
    out += '}';
}

}  // namespace

namespace {

void put_record(std::string& out, const TunnelRequestRecord& r) {
    out += '{';
    put_key(out, "bytesIn", true);
    put_number(out, r.bytes_in);
    put_key(out, "bytesOut");
    put_number(out, r.bytes_out);
    put_key(out, "clientIp");
    put_opt(out, r.client_ip);
    put_key(out, "durationMs");
    put_number(out, r.duration_ms);
    put_key(out, "error");
    put_opt(out, r.error);
    put_key(out, "id");
    put_number(out, r.id);
    put_key(out, "method");
    put_json_string(out, r.method);
    put_key(out, "path");
    put_json_string(out, r.path);
    put_key(out, "query");
    put_json_string(out, r.query);
    put_key(out, "replayId");
    put_opt(out, r.replay_id);
    put_key(out, "replayed");
    put_bool(out, r.replayed);
    put_key(out, "requestBody");
    out += "\"\"";
    put_key(out, "requestBodyBinary");
    put_bool(out, r.request_body_binary);
    put_key(out, "requestBodyTruncated");
    put_bool(out, r.request_body_truncated);
    put_key(out, "requestHeaders");
    put_headers(out, r.request_headers);
    put_key(out, "responseBody");
    out += "\"\"";
    put_key(out, "responseBodyBinary");
    put_bool(out, r.response_body_binary);
    put_key(out, "responseBodyTruncated");
    put_bool(out, r.response_body_truncated);
    put_key(out, "responseHeaders");
    put_headers(out, r.response_headers);
    put_key(out, "startedAt");
    put_number(out, r.started_at);
    put_key(out, "status");
    put_number(out, r.status);
    out += '}';
}

}  // namespace

std::string request_end_event(std::string_view key, const TunnelRequestRecord& r) {
    std::string out = event_head("req_end", 512);
    put_record(out, r);
    event_tail(out, key);
    return out;
}

std::string request_records_text(const std::vector<std::shared_ptr<const TunnelRequestRecord>>& records) {
    std::string out;
    out.reserve(64 + records.size() * 512);
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        put_record(out, *records[i]);
    }
    out += ']';
    return out;
}

std::string request_start_event(std::string_view key, const TunnelRequestStart& s) {
    std::string out = event_head("req_start", 160);
    out += '{';
    put_key(out, "clientIp", true);
    put_opt(out, s.client_ip);
    put_key(out, "id");
    put_number(out, s.id);
    put_key(out, "method");
    put_json_string(out, s.method);
    put_key(out, "path");
    put_json_string(out, s.path);
    put_key(out, "startedAt");
    put_number(out, s.started_at);
    out += '}';
    event_tail(out, key);
    return out;
}

std::string ws_event(std::string_view key, std::string_view ev, std::uint64_t id, std::string_view path) {
    std::string out = event_head(ev, 128);
    out += '{';
    put_key(out, "id", true);
    put_number(out, id);
    put_key(out, "path");
    put_json_string(out, path);
    out += '}';
    event_tail(out, key);
    return out;
}

std::string request_skipped_event(std::string_view key, std::size_t count,
                                  const std::vector<std::uint64_t>& ended_ids) {
    std::string out = event_head("req_skipped", 96 + ended_ids.size() * 8);
    out += '{';
    put_key(out, "count", true);
    put_number(out, count);
    put_key(out, "ids");
    out += '[';
    for (std::size_t i = 0; i < ended_ids.size(); ++i) {
        if (i) out += ',';
        put_number(out, ended_ids[i]);
    }
    out += "]}";
    event_tail(out, key);
    return out;
}

Ordered to_json(const TunnelStatus& s) {
    Ordered o = Ordered::object();
    o["status"] = s.status;
    o["publicUrl"] = opt<Ordered>(s.public_url);
    o["subdomain"] = opt<Ordered>(s.subdomain);
    o["message"] = opt<Ordered>(s.message);
    o["onlineSince"] = s.online_since;
    o["requests"] = s.requests;
    o["failed"] = s.failed;
    o["bytesIn"] = s.bytes_in;
    o["bytesOut"] = s.bytes_out;
    o["wsOpened"] = s.ws_opened;
    o["wsActive"] = s.ws_active;
    return o;
}

TunnelStatus online_status(std::string public_url, std::string subdomain) {
    TunnelStatus s;
    s.status = "online";
    s.public_url = std::move(public_url);
    s.subdomain = std::move(subdomain);
    return s;
}

std::pair<std::string, std::string> split_path_query(std::string_view path) {
    auto q = path.find('?');
    if (q == std::string_view::npos) return {std::string(path), ""};
    return {std::string(path.substr(0, q)), std::string(path.substr(q + 1))};
}

std::string rooted_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    return "/" + std::string(path);
}

namespace {

bool dot_segment(std::string_view s, int dots) {
    std::string lowered = ascii_lower(s);
    std::size_t at = 0;
    for (int i = 0; i < dots; ++i) {
        if (lowered.compare(at, 1, ".") == 0)
            at += 1;
        else if (lowered.compare(at, 3, "%2e") == 0)
            at += 3;
        else
            return false;
    }
    return at == lowered.size();
}

}  // namespace

std::string resolved_path(std::string_view rooted) {
    const std::size_t q = rooted.find('?');
    const std::string_view path = rooted.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : rooted.substr(q);
    std::vector<std::string_view> kept;
    std::size_t start = path.empty() || path.front() != '/' ? 0 : 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string_view::npos;
        if (last) end = path.size();
        const std::string_view seg = path.substr(start, end - start);
        if (dot_segment(seg, 2)) {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (dot_segment(seg, 1)) {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& seg : kept) {
        out += '/';
        out += seg;
    }
    if (out.empty()) out = "/";
    out += query;
    return out;
}

bool is_localhost(std::string_view host) { return host.size() == 9 && ascii_lower(host) == "localhost"; }

bool valid_token(std::string_view s) {
    if (s.empty()) return false;
    static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
    });
}

bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

bool is_hop_header(std::string_view n) {
    static const std::set<std::string, std::less<>> kHop = {"connection", "keep-alive",        "proxy-connection", "te",
                                                            "trailer",    "transfer-encoding", "upgrade"};
    return kHop.contains(n);
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> local_request_headers(
    const HeaderMap& relayed) {
    std::set<std::string, std::less<>> listed;
    for (const auto& [name, values] : relayed) {
        if (ascii_lower(name) != "connection") continue;
        for (const auto& v : values) {
            std::string_view rest = v;
            while (!rest.empty()) {
                auto comma = rest.find(',');
                auto part = trim(rest.substr(0, comma));
                if (!part.empty()) listed.insert(ascii_lower(part));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, values] : relayed) {
        if (!valid_token(name)) return std::unexpected("invalid header name: " + name);
        auto n = ascii_lower(name);
        for (const auto& v : values)
            if (!valid_header_value(v)) return std::unexpected("invalid value of header " + name);
        if (is_hop_header(n) || listed.contains(n) || n == "host" || n == "content-length" || n == "expect") continue;
        for (const auto& v : values) out.emplace_back(name, v);
    }
    return out;
}

void add_forwarded_header(HeaderMap& out, std::string_view name, std::string_view value) {
    auto n = ascii_lower(name);
    if (is_hop_header(n)) return;
    bool printable = std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    if (printable) out.try_emplace(std::move(n)).first->second.emplace_back(value);
}

HeaderMap forwarded_header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
    HeaderMap out;
    for (const auto& [name, value] : headers) add_forwarded_header(out, name, value);
    return out;
}

std::optional<std::string> pick_client_ip(const HeaderMap& headers) {
    std::vector<std::string> parts;
    for (const auto& [name, values] : headers) {
        if (ascii_lower(name) != "x-forwarded-for") continue;
        for (const auto& v : values) {
            std::string_view rest = v;
            while (true) {
                auto comma = rest.find(',');
                auto part = trim(rest.substr(0, comma));
                if (!part.empty()) parts.emplace_back(part);
                if (comma == std::string_view::npos) break;
                rest = rest.substr(comma + 1);
            }
        }
    }
    if (parts.empty()) return std::nullopt;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (!is_address(*it) || !private_address(*it)) return *it;
    return parts.back();
}

std::expected<ReplayRequest, std::string> read_replay_request(const Json& v) {
    ReplayRequest r;
    auto read_headers = [&](const Json& h) -> std::expected<void, std::string> {
        if (!h.is_object()) return std::unexpected(std::string("invalid type for `headers`: expected a map"));
        for (const auto& [name, values] : h.items()) {
            if (!values.is_array())
                return std::unexpected("invalid type for header `" + name + "`: expected a sequence");
            auto& list = r.headers[name];
            for (const auto& x : values) {
                if (!x.is_string()) return std::unexpected("invalid type for header `" + name + "`: expected a string");
                list.push_back(x.get<std::string>());
            }
        }
        return {};
    };
    auto read_body = [&](const Json& b) -> std::expected<void, std::string> {
        if (b.is_null()) return {};
        if (!b.is_string()) return std::unexpected(std::string("invalid type for `body`: expected a string"));
        r.body = b.get<std::string>();
        return {};
    };
    if (v.is_array()) {
        if (v.size() < 4 || v.size() > 4)
            return std::unexpected("invalid length " + std::to_string(v.size()) +
                                   ", expected struct ReplayRequest with 4 elements");
        if (!v[0].is_string() || !v[1].is_string())
            return std::unexpected(std::string("invalid type: expected a string"));
        r.method = v[0].get<std::string>();
        r.path = v[1].get<std::string>();
        if (auto h = read_headers(v[2]); !h) return std::unexpected(h.error());
        if (auto b = read_body(v[3]); !b) return std::unexpected(b.error());
        return r;
    }
    if (!v.is_object()) return std::unexpected(std::string("invalid type: expected struct ReplayRequest"));
    for (const char* key : {"method", "path", "headers"})
        if (!v.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!v["method"].is_string()) return std::unexpected(std::string("invalid type for `method`: expected a string"));
    if (!v["path"].is_string()) return std::unexpected(std::string("invalid type for `path`: expected a string"));
    r.method = v["method"].get<std::string>();
    r.path = v["path"].get<std::string>();
    if (auto h = read_headers(v["headers"]); !h) return std::unexpected(h.error());
    if (v.contains("body"))
        if (auto b = read_body(v["body"]); !b) return std::unexpected(b.error());
    return r;
}

}  // namespace brevane_lib::infrastructure::tunnel
