#include "data/csv.hpp"

namespace brevane_meter::data {

std::expected<std::vector<CsvRecord>, std::string> parse_csv(std::string_view s, char delim) {
    std::vector<CsvRecord> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    int line = 1;
    auto line_end = [&](std::size_t at) -> std::size_t {  // length of a line end at `at`, 0 when none
        if (at >= n) return 0;
        if (s[at] == '\n') return 1;
        if (s[at] == '\r') return (at + 1 < n && s[at + 1] == '\n') ? 2 : 1;
        return 0;
    };
    while (i < n) {
        if (std::size_t le = line_end(i)) {  // an empty line
            i += le;
            ++line;
            continue;
        }
        CsvRecord rec;
        rec.line = line;
        for (;;) {
            std::string field;
            if (i < n && s[i] == '"') {
                int opened = line;
                ++i;
                bool closed = false;
                while (i < n) {
                    char c = s[i];
                    if (c == '"') {
                        if (i + 1 < n && s[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == '\n' || (c == '\r' && !(i + 1 < n && s[i + 1] == '\n'))) ++line;
                    field += c;
                    ++i;
                }
                if (!closed) return std::unexpected("line " + std::to_string(opened) + ": unterminated quoted field");
                if (i < n && s[i] != delim && !line_end(i))
                    return std::unexpected("line " + std::to_string(line) + ": unexpected text after a closing quote");
            } else {
                while (i < n && s[i] != delim && !line_end(i)) field += s[i++];
            }
            rec.fields.push_back(std::move(field));
            if (i < n && s[i] == delim) {
                ++i;
                continue;
            }
            std::size_t le = line_end(i);
            i += le;
            if (le) ++line;
            break;
        }
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace brevane_meter::data
