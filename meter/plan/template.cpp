#include "plan/template.hpp"

namespace brevane_meter::plan {

namespace {
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
}  // namespace

Template::Template(const std::string& text) : source_(text) {
    size_t i = 0, lit = 0;
    auto add_literal = [&](size_t end) {
        if (end > lit) {
            if (!parts_.empty() && !parts_.back().variable)
                parts_.back().text.append(text, lit, end - lit);
            else
                parts_.push_back({false, text.substr(lit, end - lit), {}});
        }
    };
    while ((i = text.find("{{", i)) != std::string::npos) {
        size_t k = i + 2;
        while (k < text.size() && space(text[k])) ++k;
        const size_t name_start = k;
        while (k < text.size() && name_char(text[k])) ++k;
        const size_t name_end = k;
        while (k < text.size() && space(text[k])) ++k;
        if (name_end > name_start && text.compare(k, 2, "}}") == 0) {
            add_literal(i);
            parts_.push_back({true, text.substr(name_start, name_end - name_start), text.substr(i, k + 2 - i)});
            i = lit = k + 2;
        } else {
            i += 1;  // "{{{x}}" still finds the variable one brace later
        }
    }
    add_literal(text.size());
}

void Template::render_to(std::string& out, const Lookup& vars) const {
    for (const Part& p : parts_) {
        if (!p.variable) {
            out += p.text;
            continue;
        }
        auto v = vars ? vars(p.text) : std::nullopt;
        out += v ? *v : std::string_view(p.written);
    }
}

void append_url_encoded(std::string& out, std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

std::string base64(std::string_view in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18 & 63], out += t[v >> 12 & 63], out += t[v >> 6 & 63], out += t[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += t[v >> 18 & 63], out += t[v >> 12 & 63], out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += t[v >> 18 & 63], out += t[v >> 12 & 63], out += t[v >> 6 & 63], out += '=';
    }
    return out;
}

}  // namespace brevane_meter::plan
