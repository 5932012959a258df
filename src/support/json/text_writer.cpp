#include "support/json/text_writer.hpp"

#include "support/text/utf8.hpp"

namespace brevane_lib::support::json {

namespace {

// The escape of one byte, as the JSON library writes it; empty for a byte
// that stands as itself.
std::string_view escape_of(unsigned char c, char (&buf)[7]) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (c >= 0x20) return {};
    static constexpr char hex[] = "0123456789abcdef";
    buf[0] = '\\';
    buf[1] = 'u';
    buf[2] = '0';
    buf[3] = '0';
    buf[4] = hex[c >> 4];
    buf[5] = hex[c & 15];
    return {buf, 6};
}

}  // namespace

std::string dump_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view s) {
    // Text that is not valid UTF-8 (rare: a header from a careless server)
    // takes the JSON library's replacements.
    if (!text::is_valid_utf8(s)) {
        out += dump_compact(nlohmann::json(std::string(s)));
        return;
    }
    out += '"';
    char buf[7];
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto e = escape_of(static_cast<unsigned char>(s[i]), buf);
        if (e.empty()) continue;
        out.append(s.data() + run, i - run);
        out.append(e);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::size_t json_string_size(std::string_view s) {
    if (!text::is_valid_utf8(s)) return dump_compact(nlohmann::json(std::string(s))).size();
    std::size_t n = s.size() + 2;
    char buf[7];
    for (unsigned char c : s)
        if (c < 0x20 || c == '"' || c == '\\') n += escape_of(c, buf).size() - 1;
    return n;
}

}  // namespace brevane_lib::support::json
