#include "request.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/duration.hpp"

namespace brevane_meter::httpfile {

namespace {
bool is_space_at(const std::string& s, size_t i, size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        len = 1;
        return true;
    }
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
        len = 2;
        return true;
    }
    return false;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find('\n', start);
        if (p == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::string join(const std::vector<std::string>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

bool comment(const std::string& t) { return t.starts_with("#") || t.starts_with("//"); }

const std::set<std::string>& methods() {
    static const std::set<std::string> m{"GET",  "POST",    "PUT",   "DELETE", "PATCH",
                                         "HEAD", "OPTIONS", "TRACE", "CONNECT"};
    return m;
}

// A method goes on the request line as it is, so it must be one token:
// a space in it would make a request line of four words.
bool is_token(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
    return true;
}

// Upper case as full Unicode case mapping gives it for the letters that can
// end up in a method name: the ASCII ones, and those whose capitals are ASCII
// ("poſt" is POST, "ﬆ" is ST). Any other character is kept as written.
std::string upper(const std::string& s) {
    static const struct {
        const char* from;
        const char* to;
    } special[] = {{"\xC5\xBF", "S"},      {"\xC4\xB1", "I"},      {"\xC3\x9F", "SS"},      {"\xEF\xAC\x80", "FF"},
                   {"\xEF\xAC\x81", "FI"}, {"\xEF\xAC\x82", "FL"}, {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"},
                   {"\xEF\xAC\x85", "ST"}, {"\xEF\xAC\x86", "ST"}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(toupper(c));
            ++i;
            continue;
        }
        bool mapped = false;
        for (auto& m : special) {
            const size_t n = std::strlen(m.from);
            if (s.compare(i, n, m.from) == 0) {
                out += m.to;
                i += n;
                mapped = true;
                break;
            }
        }
        if (!mapped) out += s[i++];
    }
    return out;
}

bool placeholder_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool placeholder_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < line.size();) {
        size_t len;
        if (is_space_at(line, i, len)) {
            if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
            i += len;
        } else {
            cur += line[i++];
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

struct BlockResult {
    bool has = false;
    Request req;
};

std::expected<BlockResult, std::string> parse_block(const std::string& block) {
    auto lines = split_lines(block);
    size_t i = 0;
    while (i < lines.size()) {
        auto t = trim(lines[i]);
        if (t.empty() || comment(t))
            ++i;
        else
            break;
    }
    if (i == lines.size()) return BlockResult{};
    Request r;
    auto f = fields(lines[i]);
    if (f.empty()) return std::unexpected("empty request line");
    if (methods().count(upper(f[0]))) {
        if (f.size() < 2) return std::unexpected("request line missing URL: " + base::quote(lines[i]));
        r.method = upper(f[0]);
        r.url = f[1];
    } else {
        r.method = "GET";
        r.url = f[0];
    }
    ++i;
    bool ended_blank = false;
    for (; i < lines.size(); ++i) {
        auto t = trim(lines[i]);
        if (t.empty()) {
            ended_blank = true;
            ++i;
            break;
        }
        if (comment(t)) continue;
        auto colon = lines[i].find(':');
        if (colon == std::string::npos) return std::unexpected("invalid header line: " + base::quote(lines[i]));
        r.headers.push_back({trim(lines[i].substr(0, colon)), trim(lines[i].substr(colon + 1))});
    }
    if (ended_blank && i < lines.size()) {
        std::string body = join(lines, i, lines.size());
        while (!body.empty() && (body.back() == '\n' || body.back() == ' ' || body.back() == '\t')) body.pop_back();
        r.body = body;
    }
    return BlockResult{true, std::move(r)};
}
}  // namespace

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    size_t len;
    while (b < e && is_space_at(s, b, len)) b += len;
    while (e > b) {
        if (is_space_at(s, e - 1, len)) {
            --e;
            continue;
        }
        if (e >= b + 2 && static_cast<unsigned char>(s[e - 2]) == 0xC2 &&
            static_cast<unsigned char>(s[e - 1]) == 0xA0) {
            e -= 2;
            continue;
        }
        break;
    }
    return s.substr(b, e - b);
}

std::string substitute(const std::string& text, const Vars& vars) {
    if (vars.empty()) return text;
    // A plain scan for {{ name }}, leftmost first: a regular expression here
    // recursed once per character and a long name overflowed the stack.
    std::string out;
    size_t last = 0;
    for (size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at + 1)) {
        size_t i = at + 2;
        while (i < text.size() && placeholder_space(text[i])) ++i;
        const size_t name_from = i;
        while (i < text.size() && placeholder_name(text[i])) ++i;
        const size_t name_to = i;
        if (name_to == name_from) continue;
        while (i < text.size() && placeholder_space(text[i])) ++i;
        if (text.compare(i, 2, "}}") != 0) continue;
        out.append(text, last, at - last);
        auto v = vars.find(text.substr(name_from, name_to - name_from));
        if (v != vars.end())
            out += v->second;
        else
            out.append(text, at, i + 2 - at);
        last = i + 2;
        at = i + 1;  // the next search starts after this placeholder
    }
    out.append(text, last, std::string::npos);
    return out;
}

std::expected<std::vector<Request>, std::string> parse(const std::string& content, const Vars& vars) {
    const std::string text = substitute(content, vars);
    auto lines = split_lines(text);
    std::vector<std::string> blocks;
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]).starts_with("###")) {
            blocks.push_back(join(lines, start, i));
            start = i + 1;
        }
    }
    blocks.push_back(join(lines, start, lines.size()));
    std::vector<Request> out;
    for (auto& b : blocks) {
        auto r = parse_block(b);
        if (!r) return std::unexpected(r.error());
        if (r->has) out.push_back(std::move(r->req));
    }
    if (out.empty()) return std::unexpected("no requests found in .http content");
    return out;
}

std::expected<std::vector<Request>, std::string> parse_file(const std::string& path, const Vars& vars) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("open " + path + ": " + std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str(), vars);
}

std::expected<Request, std::string> from_flags(const std::string& method, const std::string& url,
                                               const std::vector<std::string>& headers, const std::string& body) {
    Request r;
    r.method = upper(method);
    if (!is_token(r.method))
        return std::unexpected("invalid method " + base::quote(method) +
                               ": a method is one word of letters, digits and !#$%&'*+-.^_`|~");
    r.url = url;
    for (auto& h : headers) {
        auto colon = h.find(':');
        if (colon == std::string::npos)
            return std::unexpected("invalid --header " + base::quote(h) + ", expected \"Key: Value\"");
        r.headers.push_back({trim(h.substr(0, colon)), trim(h.substr(colon + 1))});
    }
    if (body.starts_with("@")) {
        const std::string path = body.substr(1);
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::unexpected("read body file: open " + path + ": " + std::strerror(errno));
        std::stringstream ss;
        ss << in.rdbuf();
        r.body = ss.str();
    } else {
        r.body = body;
    }
    return r;
}

std::string canonical_key(const std::string& key) {
    std::string out = key;
    bool up = true;
    for (auto& c : out) {
        c = static_cast<char>(up ? toupper(static_cast<unsigned char>(c)) : tolower(static_cast<unsigned char>(c)));
        up = c == '-';
    }
    return out;
}

}  // namespace brevane_meter::httpfile
