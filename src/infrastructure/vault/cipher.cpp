#include "infrastructure/vault/cipher.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "support/text/base64.hpp"

namespace brevane_lib::infrastructure::vault {

namespace {

std::string invalid_symbol(const char* what, unsigned char c, std::size_t at) {
    return std::string(what) + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(at) + ".";
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string b64_encode(std::string_view bytes) { return support::text::base64_encode(bytes); }

std::expected<std::string, std::string> b64_decode(std::string_view text) {
    using Fault = support::text::Base64Fault;
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    // Symbols first, so a stray byte is named wherever it sits; then the
    // length and the padding; then the last symbol's spare bits.
    auto out = support::text::base64_decode_symbols(text.substr(0, data_len));
    if (!out && out.error().kind == Fault::Kind::BadSymbol)
        return std::unexpected(invalid_symbol("Invalid symbol ", out.error().byte, out.error().at));
    const std::size_t pad = text.size() - data_len;
    if (data_len % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(text.size()));
    const std::size_t need_pad = (4 - data_len % 4) % 4;
    if (pad != need_pad) return std::unexpected(std::string("Invalid padding"));
    if (!out) return std::unexpected(invalid_symbol("Invalid last symbol ", out.error().byte, out.error().at));
    return std::move(*out);
}

std::expected<std::string, std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return std::unexpected(std::string("the system's random source failed"));
    return out;
}

std::expected<std::string, std::string> vault_encrypt(std::string_view key, std::string_view plaintext) {
    if (key.size() != kKeyBytes) return std::unexpected(std::string("Invalid Length"));
    auto nonce = random_bytes(kNonceBytes);
    if (!nonce) return std::unexpected(nonce.error());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out = *nonce;
    out.resize(kNonceBytes + plaintext.size() + kTagBytes);
    auto* k = reinterpret_cast<const unsigned char*>(key.data());
    auto* iv = reinterpret_cast<const unsigned char*>(nonce->data());
    auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + plaintext.size()) != 1)
        return std::unexpected(std::string("vault encryption failed"));
    return b64_encode(out);
}

std::expected<std::string, std::string> vault_decrypt(std::string_view key, std::string_view text) {
    auto raw = b64_decode(text);
    if (!raw) return std::unexpected(raw.error());
    if (raw->size() < kNonceBytes) return std::unexpected(std::string("ciphertext too short"));
    if (key.size() != kKeyBytes) return std::unexpected(std::string("Invalid Length"));
    if (raw->size() < kNonceBytes + kTagBytes) return std::unexpected(std::string(kAuthFailure));
    const std::size_t n = raw->size() - kNonceBytes - kTagBytes;
    auto* bytes = reinterpret_cast<unsigned char*>(raw->data());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(n, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           bytes) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dst, &len, bytes + kNonceBytes, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes + kNonceBytes + n) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + len, &len) != 1)
        return std::unexpected(std::string(kAuthFailure));
    return out;
}

std::expected<std::string, std::string> vault_reencrypt(std::string_view from_key, std::string_view to_key,
                                                        std::string_view text) {
    auto plain = vault_decrypt(from_key, text);
    if (!plain) return std::unexpected(plain.error());
    return vault_encrypt(to_key, *plain);
}

}  // namespace brevane_lib::infrastructure::vault
