#include "text.hpp"

#include <cstdint>

namespace brevane_meter::term {

namespace {

struct Token {
    size_t len = 0;
    int width = 0;
    bool escape = false;
};

int cp_width(uint32_t c) {
    if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

Token next(const std::string& s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
        size_t j = i + 1;
        if (j < s.size() && s[j] == '[') {
            for (++j; j < s.size(); ++j) {
                const auto f = static_cast<unsigned char>(s[j]);
                if (f >= 0x40 && f <= 0x7e) return {j + 1 - i, 0, true};
            }
            return {s.size() - i, 0, true};
        }
        if (j < s.size() && s[j] == ']') {
            for (++j; j < s.size(); ++j) {
                if (s[j] == '\a') return {j + 1 - i, 0, true};
                if (s[j] == 0x1b && j + 1 < s.size() && s[j + 1] == '\\') return {j + 2 - i, 0, true};
            }
            return {s.size() - i, 0, true};
        }
        return {std::min<size_t>(2, s.size() - i), 0, true};
    }
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + n > s.size()) n = 1;
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return {1, 1, false};  // broken sequence: one byte, one column
        cp = (cp << 6) | (b & 0x3f);
    }
    return {n, cp_width(cp), false};
}

bool is_sgr(const std::string& seq) { return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm'; }
bool is_reset(const std::string& seq) { return seq == "\x1b[m" || seq == "\x1b[0m"; }

// Keeps the colour sequences in force so a chunk can be closed and reopened.
struct Pen {
    std::string open;
    void see(const std::string& seq) {
        if (!is_sgr(seq)) return;
        if (is_reset(seq))
            open.clear();
        else
            open += seq;
    }
    std::string close() const { return open.empty() ? "" : "\x1b[0m"; }
};

}  // namespace

int display_width(const std::string& s) {
    int w = 0;
    for (size_t i = 0; i < s.size();) {
        const auto t = next(s, i);
        w += t.width;
        i += t.len;
    }
    return w;
}

std::string truncate(const std::string& s, int width, const std::string& tail) {
    if (display_width(s) <= width) return s;
    const int room = width - display_width(tail);
    std::string out;
    Pen pen;
    int w = 0;
    bool full = room < 0;
    for (size_t i = 0; i < s.size();) {
        const auto t = next(s, i);
        const std::string chunk = s.substr(i, t.len);
        i += t.len;
        if (t.escape) {
            pen.see(chunk);
            out += chunk;
            continue;
        }
        if (full || w + t.width > room) {
            full = true;
            continue;
        }
        out += chunk;
        w += t.width;
    }
    if (room >= 0) out += tail;
    return out + pen.close();
}

std::vector<std::string> hard_wrap(const std::string& s, int width) {
    std::vector<std::string> out;
    std::string cur;
    Pen pen;
    int w = 0;
    for (size_t i = 0; i < s.size();) {
        const auto t = next(s, i);
        const std::string chunk = s.substr(i, t.len);
        i += t.len;
        if (t.escape) {
            pen.see(chunk);
            cur += chunk;
            continue;
        }
        if (w > 0 && w + t.width > width) {
            out.push_back(cur + pen.close());
            cur = pen.open;
            w = 0;
        }
        cur += chunk;
        w += t.width;
    }
    out.push_back(cur);
    return out;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t p; (p = s.find('\n', from)) != std::string::npos; from = p + 1) out.push_back(s.substr(from, p - from));
    out.push_back(s.substr(from));
    return out;
}

std::string printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // U+0080 to U+009F: some terminals act on these as controls too
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
            static_cast<unsigned char>(s[i + 1]) >= 0x80) {
            ++i;
            continue;
        }
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20 && c != 0x7f)
            out += s[i];
    }
    return out;
}

}  // namespace brevane_meter::term
