#pragma once
// How the OAuth 2.0 area keeps secrets at rest: token columns are sealed
// with the vault cipher under the owning account's vault master key (which
// lives in the credential store, never in the database); client secrets and
// passwords that are not shared with the team live in the credential store,
// out of the synced profile.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::app_auth {
class CredentialStore;
}

namespace brevane_lib::infrastructure::oauth {

// The account whose vault master key seals a value; none is the signed-out
// ("local") key.
using KeyOwner = std::optional<std::string>;

class TokenSealer {
  public:
    virtual ~TokenSealer() = default;
    virtual std::expected<std::string, std::string> seal(std::string_view plain, const KeyOwner& owner) = 0;
    // Text without a sealed prefix is a row written before sealing: read as it is.
    virtual std::expected<std::string, std::string> open(std::string_view stored) = 0;
};

// Values sealed by earlier versions with a device key of their own.
inline constexpr std::string_view kSealedPrefix = "sealed:v1:";
// "vault:v1:" + unpadded Base64url of the owning account id (empty for the
// local key) + ":" + the vault ciphertext (Base64 of nonce, ciphertext, tag).
inline constexpr std::string_view kVaultSealedPrefix = "vault:v1:";

// The earlier device-key sealer: AES-256-GCM with a random 96-bit nonce per
// value, the 32-byte key made on first use and kept under `entry`. It ignores
// the owner; kept to read (and, in tests, to write) rows of that form.
std::unique_ptr<TokenSealer> make_gcm_sealer(app_auth::CredentialStore& store, std::string entry = "oauth2-token-key");

// The sealer of the token store: seals under the owner's vault master key
// (made when the account has none yet) and opens all three stored forms.
std::unique_ptr<TokenSealer> make_vault_key_sealer(app_auth::CredentialStore& store);

// A stored token value sealed under `from`'s vault key, sealed again under
// `to`'s (the keys given as bytes). Answers none for a value that `from`'s key
// does not seal (plain text, the earlier device-key form, another owner's
// key): it stays as it is. An error when the value is `from`'s but does not
// open with `from_key`.
std::optional<std::expected<std::string, std::string>> reseal_token_value(std::string_view stored, const KeyOwner& from,
                                                                          std::string_view from_key, const KeyOwner& to,
                                                                          std::string_view to_key);

// The sealer the commands use; tests may put another in place.
TokenSealer& token_sealer();
void set_token_sealer(std::shared_ptr<TokenSealer> sealer);

// The device-local secrets of one profile.
struct ProfileSecrets {
    std::optional<std::string> client_secret;
    std::optional<std::string> password;
};
std::expected<ProfileSecrets, std::string> load_profile_secrets(const std::string& profile_id);
std::expected<void, std::string> store_profile_secrets(const std::string& profile_id, const ProfileSecrets& s);
std::expected<void, std::string> forget_profile_secrets(const std::string& profile_id);

}  // namespace brevane_lib::infrastructure::oauth
