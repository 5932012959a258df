// The vault ciphertext format, its checks, the master key's life in the
// credential store and the recovery text.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/vault/cipher.hpp"
#include "infrastructure/vault/master_key.hpp"

namespace v = brevane_lib::infrastructure::vault;
namespace aa = brevane_lib::infrastructure::app_auth;

namespace {

const std::string kKey(32, '\x07');
const std::string kOtherKey(32, '\x09');

// A store slow enough to read that two first uses overlap unless something
// serialises them.
class SlowStore final : public aa::CredentialStore {
  public:
    std::expected<std::optional<std::string>, std::string> get(const std::string& u) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return inner.get(u);
    }
    std::expected<void, std::string> set(const std::string& u, const std::string& s) override {
        ++writes;
        return inner.set(u, s);
    }
    std::expected<void, std::string> remove(const std::string& u) override { return inner.remove(u); }
    aa::MemoryCredentialStore inner;
    std::atomic<int> writes{0};
};

class FailingStore final : public aa::CredentialStore {
  public:
    std::expected<std::optional<std::string>, std::string> get(const std::string&) override {
        return std::unexpected(std::string("Credential store: locked"));
    }
    std::expected<void, std::string> set(const std::string&, const std::string&) override {
        return std::unexpected(std::string("Credential store: read-only"));
    }
    std::expected<void, std::string> remove(const std::string&) override {
        return std::unexpected(std::string("Credential store: read-only"));
    }
};

}  // namespace

TEST(VaultCipher, RoundTripsAndDrawsAFreshNonceEachTime) {
    for (std::string plain :
         {std::string(), std::string("{\"a\":\"b\"}"), std::string("\0\xff\x01", 3), std::string(5000, 'x')}) {
        auto a = v::vault_encrypt(kKey, plain);
        auto b = v::vault_encrypt(kKey, plain);
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
        EXPECT_EQ(a->size(), 4 * ((plain.size() + 28 + 2) / 3));
        EXPECT_EQ(v::vault_decrypt(kKey, *a).value(), plain);
        EXPECT_EQ(v::vault_decrypt(kKey, *b).value(), plain);
    }
    EXPECT_EQ(v::vault_encrypt(kKey, "").value().size(), 40u);
}

TEST(VaultCipher, RefusesBadTextsInTheOrderOfItsChecks) {
    const std::string good = v::vault_encrypt(kKey, "secret").value();
    auto b64 = [](std::size_t n) { return v::b64_encode(std::string(n, 'a')); };
    struct Case {
        std::string text;
        std::string key;
        std::string error;
    } cases[] = {
        {"", kKey, "ciphertext too short"},
        {b64(11), kKey, "ciphertext too short"},
        {b64(11), std::string(16, 'k'), "ciphertext too short"},  // length before key
        {b64(12), kKey, v::kAuthFailure},
        {b64(27), kKey, v::kAuthFailure},
        {b64(12), std::string(16, 'k'), "Invalid Length"},
        {good, kOtherKey, v::kAuthFailure},
        {good, std::string(33, 'k'), "Invalid Length"},
        {"ab$d", kKey, "Invalid symbol 36, offset 2."},
        {"a=bc", std::string(1, 'k'), "Invalid symbol 61, offset 1."},  // decoder before key
        {"abcde", kKey, "Invalid input length: 5"},
        {good.substr(0, good.size() - 1), kKey, "Invalid padding"},
        {"YR==", kKey, "Invalid last symbol 82, offset 1."},
        {" " + good, kKey, "Invalid symbol 32, offset 0."},
    };
    for (const auto& c : cases) {
        auto r = v::vault_decrypt(c.key, c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(v::vault_encrypt(std::string(31, 'k'), "x").error(), "Invalid Length");
}

TEST(VaultCipher, AnyChangedByteOfNonceCiphertextOrTagFailsAuthentication) {
    const std::string raw = v::b64_decode(v::vault_encrypt(kKey, "top secret").value()).value();
    ASSERT_EQ(raw.size(), 10u + 28u);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string t = raw;
        t[i] = static_cast<char>(t[i] ^ 0x01);
        auto r = v::vault_decrypt(kKey, v::b64_encode(t));
        ASSERT_FALSE(r) << "byte " << i;
        EXPECT_EQ(r.error(), v::kAuthFailure);
    }
    // Cut tag: fewer bytes than the tag needs.
    EXPECT_EQ(v::vault_decrypt(kKey, v::b64_encode(raw.substr(0, raw.size() - 1))).error(), v::kAuthFailure);
}

TEST(VaultCipher, ReencryptMovesTextToAnotherKey) {
    auto old_text = v::vault_encrypt(kKey, "ssh key").value();
    auto moved = v::vault_reencrypt(kKey, kOtherKey, old_text).value();
    EXPECT_EQ(v::vault_decrypt(kOtherKey, moved).value(), "ssh key");
    EXPECT_FALSE(v::vault_decrypt(kKey, moved));
    EXPECT_EQ(v::vault_reencrypt(kOtherKey, kKey, old_text).error(), v::kAuthFailure);
}

TEST(VaultMasterKey, TwoFirstUsesAtOnceStoreOneKey) {
    for (int round = 0; round < 3; ++round) {
        SlowStore store;
        std::string a, b;
        std::thread t1([&] { a = v::get_or_create_vault_master_key(store, std::string("acct")).value(); });
        std::thread t2([&] { b = v::get_or_create_vault_master_key(store, std::string("acct")).value(); });
        t1.join();
        t2.join();
        EXPECT_EQ(a.size(), 32u);
        EXPECT_EQ(a, b);
        EXPECT_EQ(store.writes.load(), 1);
    }
}

TEST(VaultMasterKey, EntriesArePerAccountAndFailuresCreateNothing) {
    aa::MemoryCredentialStore store;
    EXPECT_FALSE(v::vault_has_key(store, std::nullopt));
    auto local = v::get_or_create_vault_master_key(store, std::nullopt).value();
    auto acct = v::get_or_create_vault_master_key(store, std::string("A")).value();
    EXPECT_NE(local, acct);
    EXPECT_EQ(store.get("vault-master-local").value(), local);
    EXPECT_EQ(store.get("vault-master-A").value(), acct);
    EXPECT_EQ(v::get_or_create_vault_master_key(store, std::string("A")).value(), acct);
    EXPECT_EQ(v::master_key_user(std::string("")), "vault-master-");  // empty is not missing
    EXPECT_TRUE(v::delete_vault_master_key(store, std::string("A")));
    EXPECT_TRUE(v::delete_vault_master_key(store, std::string("A")));
    EXPECT_FALSE(v::vault_has_key(store, std::string("A")));
    EXPECT_TRUE(v::vault_has_key(store, std::nullopt));

    FailingStore broken;
    EXPECT_EQ(v::get_or_create_vault_master_key(broken, std::nullopt).error(), "Credential store: locked");
    EXPECT_FALSE(v::vault_has_key(broken, std::nullopt));
    EXPECT_EQ(v::get_or_create_vault_master_key(store, std::string(600, 'a')).error(),
              "Attribute 'user' is longer than platform limit of 513 chars");
}

TEST(VaultRecoveryKey, DecodesOnlyA32ByteKeyWithItsPadding) {
    const std::string key = std::string(31, 'q') + 'z';
    const std::string text = v::b64_encode(key);
    ASSERT_EQ(text.size(), 44u);
    EXPECT_EQ(v::decode_recovery_key("  \n" + text + "\r\n\t").value(), key);
    EXPECT_EQ(v::decode_recovery_key("\u00a0" + text + "\u3000").value(), key);
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {text.substr(0, 20) + " " + text.substr(20), "Invalid symbol 32, offset 20."},
        {text.substr(0, 43), "Invalid padding"},
        {v::b64_encode(std::string(24, 'k')), "invalid recovery key: expected 32 bytes, got 24"},
        {"", "invalid recovery key: expected 32 bytes, got 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(v::decode_recovery_key(c.text).error(), c.error) << c.text;
}

TEST(VaultCredentialEntry, TextLimitCountsUtf16Units) {
    aa::MemoryCredentialStore store;
    EXPECT_TRUE(v::set_vault_credential(store, "v1", std::string(1280, 'a')));
    const std::string pile_of_poo = "\xF0\x9F\x92\xA9";  // two UTF-16 units
    std::string ok_text;
    for (int i = 0; i < 640; ++i) ok_text += pile_of_poo;
    EXPECT_TRUE(v::set_vault_credential(store, "v2", ok_text));
    auto r = v::set_vault_credential(store, "v3", ok_text + "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(v::get_vault_credential(store, "v3").value(), std::nullopt);
    EXPECT_EQ(v::get_vault_credential(store, "v2").value(), ok_text);
}
