// The program's own sealed credential store on real files, and the start's
// choice between it and the desktop keyring.
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/app_auth/sealed_store.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/app_auth/test_support/keyring_session.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace aa = brevane_lib::infrastructure::app_auth;
namespace fs = std::filesystem;
using brevane_lib::platform::test_support::TempDir;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<fs::path> sealed_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == aa::kSealedSuffix) out.push_back(e.path());
    return out;
}

class SealedStore : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path dir = tmp.path() / "data" / "secrets";
    std::unique_ptr<aa::CredentialStore> open() {
        auto s = aa::make_sealed_file_store(dir);
        EXPECT_TRUE(s);
        return s;
    }
};

TEST_F(SealedStore, KeepsTextsAndBytesAcrossInstancesAndRemovesThem) {
    const std::string bytes("key\0material\xff", 13);
    {
        auto s = open();
        ASSERT_TRUE(s->set("app-account-a@example.com", "first"));
        ASSERT_TRUE(s->set("app-account-a@example.com", "second"));
        ASSERT_TRUE(s->set_bytes("vault-master-key", bytes));
        ASSERT_TRUE(s->set("", "an empty name"));
        auto missing = s->get("nobody");
        ASSERT_TRUE(missing);
        EXPECT_FALSE(*missing);
    }
    // A fresh instance finds the key file and every entry.
    auto s = open();
    EXPECT_EQ(s->get("app-account-a@example.com").value(), std::optional<std::string>("second"));
    EXPECT_EQ(s->get_bytes("vault-master-key").value(), std::optional<std::string>(bytes));
    EXPECT_EQ(s->get("").value(), std::optional<std::string>("an empty name"));
    ASSERT_TRUE(s->remove("app-account-a@example.com"));
    ASSERT_TRUE(s->remove("app-account-a@example.com"));  // a missing entry counts as removed
    EXPECT_FALSE(s->get("app-account-a@example.com").value());
    EXPECT_EQ(sealed_files(dir).size(), 2u);
}

TEST_F(SealedStore, FilesArePrivateSealedAndNoClearValueIsOnDisk) {
    const std::string secret = "tok-5d41402abc4b2a76b9719d911017c592";
    const std::string name = "app-account-visible-name";
    auto s = open();
    ASSERT_TRUE(s->set(name, secret));
    ASSERT_TRUE(s->set(name, secret));  // a rewrite, with a fresh nonce
    ASSERT_TRUE(s->set("other", secret));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / aa::kSealedKeyFile), 0600u);
    EXPECT_EQ(slurp(dir / aa::kSealedKeyFile).size(), 32u);
    std::vector<std::string> contents;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Only the key and the entries: no temporary file is left behind.
        EXPECT_TRUE(e.path().filename() == aa::kSealedKeyFile || e.path().extension() == aa::kSealedSuffix) << e.path();
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
        EXPECT_EQ(e.path().filename().string().find(name), std::string::npos);
        auto bytes = slurp(e.path());
        EXPECT_EQ(bytes.find(secret), std::string::npos) << e.path();
        EXPECT_EQ(bytes.find(name), std::string::npos) << e.path();
        if (e.path().extension() == aa::kSealedSuffix) contents.push_back(bytes);
    }
    ASSERT_EQ(contents.size(), 2u);
    // The same value under two names seals to different bytes (a nonce each).
    EXPECT_NE(contents[0].substr(8), contents[1].substr(8));
}

TEST_F(SealedStore, RefusesAlteredFilesWithAClearErrorAndKeepsThem) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& own, const std::string& other)> alter;
    };
    const std::vector<Case> cases = {
        {"a flipped byte",
         [](const std::string& own, const std::string&) {
             auto b = own;
             b[b.size() - 3] ^= 0x01;
             return b;
         }},
        {"a cut-off file", [](const std::string& own, const std::string&) { return own.substr(0, own.size() / 2); }},
        {"an empty file", [](const std::string&, const std::string&) { return std::string(); }},
        {"another entry's file copied over it", [](const std::string&, const std::string& other) { return other; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        auto s = aa::make_sealed_file_store(t.path());
        ASSERT_TRUE(s->set("mine", "my secret"));
        const fs::path mine = sealed_files(t.path()).at(0);
        ASSERT_TRUE(s->set("theirs", "their secret"));
        auto files = sealed_files(t.path());
        ASSERT_EQ(files.size(), 2u);
        const fs::path theirs = files[0] == mine ? files[1] : files[0];
        const std::string altered = c.alter(slurp(mine), slurp(theirs));
        spit(mine, altered);
        auto got = s->get("mine");
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find("Credential store: "), std::string::npos) << got.error();
        EXPECT_NE(got.error().find("was altered or sealed under another key"), std::string::npos) << got.error();
        EXPECT_NE(got.error().find(mine.string()), std::string::npos) << got.error();
        // Refusing it changes nothing: the file stays for a look, the other entry reads.
        EXPECT_EQ(slurp(mine), altered);
        EXPECT_EQ(s->get("theirs").value(), std::optional<std::string>("their secret"));
    }
}

TEST_F(SealedStore, AMissingKeyFileWithEntriesIsAClearErrorAndNoNewKeyHidesThem) {
    ASSERT_TRUE(open()->set("app-account-a", "secret"));
    const auto entry = sealed_files(dir).at(0);
    const auto sealed = slurp(entry);
    fs::remove(dir / aa::kSealedKeyFile);

    auto s = open();
    auto got = s->get("app-account-a");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("the key file " + (dir / aa::kSealedKeyFile).string() + " is missing"),
              std::string::npos)
        << got.error();
    auto put = s->set("app-account-b", "new");
    ASSERT_FALSE(put);
    EXPECT_NE(put.error().find("is missing"), std::string::npos) << put.error();
    EXPECT_FALSE(fs::exists(dir / aa::kSealedKeyFile));
    EXPECT_EQ(sealed_files(dir).size(), 1u);
    EXPECT_EQ(slurp(entry), sealed);
    // Entries still go away, and once none is left a new key starts afresh.
    ASSERT_TRUE(s->remove("app-account-a"));
    ASSERT_TRUE(s->set("app-account-b", "new"));
    EXPECT_EQ(s->get("app-account-b").value(), std::optional<std::string>("new"));
}

TEST_F(SealedStore, AKeyFileOfTheWrongSizeIsAClearError) {
    fs::create_directories(dir);
    spit(dir / aa::kSealedKeyFile, "short");
    auto s = open();
    auto put = s->set("a", "b");
    ASSERT_FALSE(put);
    EXPECT_NE(put.error().find("holds 5 bytes, not the 32 of a key"), std::string::npos) << put.error();
    EXPECT_TRUE(sealed_files(dir).empty());
}

// No session bus and no display, as in a container: the start keeps secrets
// in the sealed store of the data folder, and says why.
TEST(CredentialStoreChoice, WithoutADesktopKeyringSecretsGoToTheSealedStore) {
    if (aa::test_support::in_keyring_session()) GTEST_SKIP() << "runs outside a keyring session";
    TempDir tmp;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    aa::set_account_credential_store(nullptr);
    aa::choose_account_credential_store(tmp.path());
    auto choice = aa::account_credential_store_choice();
    ASSERT_TRUE(choice);
    EXPECT_TRUE(choice->own_store);
    EXPECT_EQ(choice->folder, tmp.path() / "secrets");
    EXPECT_FALSE(choice->reason.empty());
    ASSERT_TRUE(aa::account_credential_store().set("app-account-x", "kept"));
    EXPECT_EQ(sealed_files(tmp.path() / "secrets").size(), 1u);
    EXPECT_EQ(aa::account_credential_store().get("app-account-x").value(), std::optional<std::string>("kept"));
    aa::set_account_credential_store(nullptr);
}

TEST(CredentialStoreChoice, AnUnlockedKeyringIsUsedAndNoFilesAreMade) {
    if (!aa::test_support::in_keyring_session())
        return aa::test_support::rerun_in_keyring_session(
            "CredentialStoreChoice.AnUnlockedKeyringIsUsedAndNoFilesAreMade");
    TempDir tmp;
    aa::set_account_credential_store(nullptr);
    aa::choose_account_credential_store(tmp.path());
    auto choice = aa::account_credential_store_choice();
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->own_store);
    ASSERT_TRUE(aa::account_credential_store().set("app-account-y", "kept"));
    EXPECT_EQ(aa::account_credential_store().get("app-account-y").value(), std::optional<std::string>("kept"));
    EXPECT_FALSE(fs::exists(tmp.path() / "secrets"));
    ASSERT_TRUE(aa::account_credential_store().remove("app-account-y"));
    aa::set_account_credential_store(nullptr);
}

}  // namespace
