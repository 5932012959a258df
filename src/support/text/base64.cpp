#include "support/text/base64.hpp"

#include <cstdint>

namespace brevane_lib::support::text {

namespace {

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string encode_with(std::string_view s, const char* t, bool pad) {
    std::string out;
    out.reserve((s.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < s.size(); i += 3) {
        std::uint32_t v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8) | std::uint8_t(s[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    if (i + 1 == s.size()) {
        std::uint32_t v = std::uint8_t(s[i]) << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (i + 2 == s.size()) {
        std::uint32_t v = (std::uint8_t(s[i]) << 16) | (std::uint8_t(s[i + 1]) << 8);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view s) {
    return encode_with(s, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_encode(std::string_view s) {
    return encode_with(s, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::expected<std::string, Base64Fault> base64_decode_symbols(std::string_view symbols) {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        auto c = static_cast<unsigned char>(symbols[i]);
        if (symbol_value(c) < 0) return std::unexpected(Base64Fault{Base64Fault::Kind::BadSymbol, i, c});
    }
    std::string out;
    out.reserve(symbols.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : symbols) {
        acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(c)));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        std::size_t last = symbols.size() - 1;
        return std::unexpected(
            Base64Fault{Base64Fault::Kind::BadLastSymbol, last, static_cast<unsigned char>(symbols[last])});
    }
    return out;
}

}  // namespace brevane_lib::support::text
