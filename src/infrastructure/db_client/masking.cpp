#include "infrastructure/db_client/masking.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// Unicode White_Space, as UTF-8 at position i; its length, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (c == 0xE2 && at(1) == 0x80 &&
        ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (white_space_at(s, i)) return true;
    return false;
}

}  // namespace

std::string mask_url_password(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        const auto start = scheme + 3;
        const auto at = text.find('@', start);
        if (at != std::string_view::npos) {
            auto cand = text.substr(start, at - start);
            auto colon = cand.find(':');
            if (!cand.empty() && cand.find('/') == std::string_view::npos && !has_white_space(cand) &&
                colon != std::string_view::npos) {
                out.append(text.substr(pos, start + colon + 1 - pos));
                out.append("***@");
                pos = at + 1;
                continue;
            }
        }
        out.append(text.substr(pos, start - pos));
        pos = start;
    }
}

}  // namespace brevane_lib::infrastructure::db_client
