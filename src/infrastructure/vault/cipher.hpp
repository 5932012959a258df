#pragma once
// The vault ciphertext: Base64 (standard alphabet, padded) of a 12-byte nonce,
// the AES-256-GCM ciphertext and its 16-byte tag, no associated data. Every
// secret this program keeps in the local database is stored in this form.

#include <expected>
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::vault {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// The one text for every authentication failure: a wrong key, an altered or a
// truncated text all look the same, and no partial plaintext is answered.
inline constexpr const char* kAuthFailure = "vault data cannot be decrypted: wrong key or altered data";

// Standard Base64 with "=" padding; the decoder refuses what is not canonical.
std::string b64_encode(std::string_view bytes);
std::expected<std::string, std::string> b64_decode(std::string_view text);

std::expected<std::string, std::string> vault_encrypt(std::string_view key, std::string_view plaintext);
std::expected<std::string, std::string> vault_decrypt(std::string_view key, std::string_view text);
std::expected<std::string, std::string> vault_reencrypt(std::string_view from_key, std::string_view to_key,
                                                        std::string_view text);

// Bytes from the system's secure random source; an error text when it fails.
std::expected<std::string, std::string> random_bytes(std::size_t n);

}  // namespace brevane_lib::infrastructure::vault
