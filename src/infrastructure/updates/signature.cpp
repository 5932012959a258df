#include "infrastructure/updates/signature.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::updates {

namespace {

bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view b64) {
    std::vector<unsigned char> out(b64.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size())
        return std::unexpected(std::string("invalid Base64 text at offset ") +
                               std::to_string(end ? end - b64.data() : 0));
    out.resize(len);
    return out;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return std::string(s);
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            if (start < text.size()) out.push_back(trim(text.substr(start)));
            break;
        }
        out.push_back(trim(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> decode_base64_text(std::string_view b64) {
    auto bytes = decode_base64(trim(b64));
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!support::text::is_valid_utf8(text)) return std::unexpected(std::string("the decoded text is not valid UTF-8"));
    return text;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
        return std::unexpected(std::string("not a minisign public key: expected an untrusted comment and a key line"));
    auto raw = decode_base64(lines[1]);
    if (!raw) return std::unexpected("minisign public key: " + raw.error());
    if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("minisign public key: not an Ed25519 key of 42 bytes"));
    PublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(std::string(
            "not a minisign signature: expected an untrusted comment, a signature, a trusted comment and a global "
            "signature"));
    auto raw = decode_base64(lines[1]);
    if (!raw) return std::unexpected("minisign signature: " + raw.error());
    if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
        return std::unexpected(std::string("minisign signature: not an Ed25519 signature of 74 bytes"));
    Signature s;
    s.prehashed = (*raw)[1] == 'D';
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    s.trusted_comment = lines[2].substr(kTrusted.size());
    auto global = decode_base64(lines[3]);
    if (!global) return std::unexpected("minisign global signature: " + global.error());
    if (global->size() != 64) return std::unexpected(std::string("minisign global signature: not 64 bytes"));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

namespace {

bool names_version(const std::string& comment, std::string_view version) {
    const std::string want = "version:" + std::string(version);
    std::size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
        if (j > i && comment.compare(i, j - i, want) == 0) return true;
        i = j;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> verify_update_signature(std::string_view package, std::string_view signature_b64,
                                                         std::string_view pubkey_b64, std::string_view version) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not be initialised"));
    if (pubkey_b64.empty())
        return std::unexpected(std::string("the updater public key is missing from the configuration"));
    auto key_text = decode_base64_text(pubkey_b64);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = parse_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto sig_text = decode_base64_text(signature_b64);
    if (!sig_text) return std::unexpected(sig_text.error());
    auto sig = parse_signature(*sig_text);
    if (!sig) return std::unexpected(sig.error());

    const std::string invalid(kSignatureInvalid);
    if (sig->key_id != key->key_id) return std::unexpected(invalid);
    int rc = 0;
    if (sig->prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()),
                           package.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig->signature.data(), digest, sizeof digest, key->key.data());
    } else {
        rc = crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(package.data()),
                                         package.size(), key->key.data());
    }
    if (rc != 0) return std::unexpected(invalid);
    std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0)
        return std::unexpected(invalid);
    if (!names_version(sig->trusted_comment, version))
        return std::unexpected(invalid + ": the signature is not for version " + std::string(version));
    return {};
}

}  // namespace brevane_lib::infrastructure::updates
