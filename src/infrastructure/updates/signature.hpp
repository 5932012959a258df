#pragma once
// Checks that an update package was signed with the program's update key.
// Keys and signatures are minisign files, each given as standard Base64 of
// the file's text (the form the release document and the configuration use).

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::updates {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the package's BLAKE2b-512 digest is signed, "Ed": the package itself
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

inline constexpr std::string_view kSignatureInvalid = "update signature invalid";

// Standard Base64 (padding required) of UTF-8 text.
std::expected<std::string, std::string> decode_base64_text(std::string_view b64);
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// The whole check of a package against the key, both given as Base64 of the
// minisign files. The trusted comment must name `version` as the token
// "version:<version>": it is covered by the global signature, so an older
// signed package cannot pass for a newer release.
std::expected<void, std::string> verify_update_signature(std::string_view package, std::string_view signature_b64,
                                                         std::string_view pubkey_b64, std::string_view version);

}  // namespace brevane_lib::infrastructure::updates
