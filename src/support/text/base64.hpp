#pragma once
// Base64 (the standard alphabet of RFC 4648) for every reader of it: each
// caller judges the padding and names the faults in its own words.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace brevane_lib::support::text {

std::string base64_encode(std::string_view bytes);

// The URL-safe alphabet of RFC 4648 section 5, without padding (JWTs, PKCE, proofs).
std::string base64url_encode(std::string_view bytes);

// Where symbols could not be read: a byte outside the alphabet, or a last
// symbol whose bits past the data are not zero (two texts would decode to the
// same bytes). `at` is the offset of the byte in the symbols given.
struct Base64Fault {
    enum class Kind { BadSymbol, BadLastSymbol } kind;
    std::size_t at;
    unsigned char byte;
};

// Decodes symbols with the padding already taken off. The first byte outside
// the alphabet is reported before anything else.
std::expected<std::string, Base64Fault> base64_decode_symbols(std::string_view symbols);

}  // namespace brevane_lib::support::text
