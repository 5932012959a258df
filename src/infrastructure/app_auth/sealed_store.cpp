#include "infrastructure/app_auth/sealed_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/private_files.hpp"

namespace brevane_lib::infrastructure::app_auth {
namespace {

namespace fs = std::filesystem;

// Marks the file layout: magic, nonce, then the sealed name-and-value.
constexpr std::string_view kMagic = "BRVSEAL1";
constexpr std::size_t kHeader = kMagic.size() + crypto_secretbox_NONCEBYTES;

std::unexpected<std::string> fail(const std::string& what) { return std::unexpected("Credential store: " + what); }

std::string os_error(const std::string& what, const fs::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

std::string hex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// The whole file, or nullopt when there is none.
std::expected<std::optional<std::string>, std::string> read_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(os_error("cannot read", p));
    }
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = os_error("cannot read", p);
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

// Writes `bytes` to a new private file in `dir` and answers its path; the
// caller moves it into place, so a reader never sees half a file.
std::expected<fs::path, std::string> write_temp(const fs::path& dir, std::string_view bytes) {
    std::string tmpl = (dir / ".tmp-XXXXXX").string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return fail(os_error("cannot create a file in", dir));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = os_error("cannot write", tmpl);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail(e);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto e = os_error("cannot write", tmpl);
        ::unlink(tmpl.c_str());
        return fail(e);
    }
    return fs::path(tmpl);
}

void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

class SealedFileStore final : public CredentialStore {
  public:
    explicit SealedFileStore(fs::path folder) : folder_(std::move(folder)) {}
    ~SealedFileStore() override { sodium_memzero(key_.data(), key_.size()); }

    std::expected<std::optional<std::string>, std::string> get(const std::string& user) override {
        std::lock_guard lock(mu_);
        const auto path = entry_path(user);
        auto bytes = read_file(path);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) return std::optional<std::string>{};
        if (auto k = key(false); !k) return std::unexpected(k.error());
        return open(path, user, **bytes);
    }

    std::expected<void, std::string> set(const std::string& user, const std::string& secret) override {
        std::lock_guard lock(mu_);
        if (auto d = platform::make_private_dir(folder_); !d) return fail(d.error());
        if (auto k = key(true); !k) return std::unexpected(k.error());
        std::string plain;
        const auto n = static_cast<std::uint32_t>(user.size());
        for (int shift : {24, 16, 8, 0}) plain.push_back(static_cast<char>((n >> shift) & 0xff));
        plain += user;
        plain += secret;
        std::string file(kHeader + crypto_secretbox_MACBYTES + plain.size(), '\0');
        std::memcpy(file.data(), kMagic.data(), kMagic.size());
        auto* nonce = reinterpret_cast<unsigned char*>(file.data() + kMagic.size());
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(reinterpret_cast<unsigned char*>(file.data() + kHeader),
                              reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key_.data());
        sodium_memzero(plain.data(), plain.size());
        return place(file, entry_path(user));
    }

    std::expected<void, std::string> remove(const std::string& user) override {
        std::lock_guard lock(mu_);
        const auto path = entry_path(user);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error("cannot remove", path));
        return {};
    }

  private:
    fs::path entry_path(const std::string& user) const {
        unsigned char h[32];
        crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(user.data()), user.size(), nullptr, 0);
        return folder_ / (hex(h, sizeof h) + kSealedSuffix);
    }

    std::expected<void, std::string> place(const std::string& bytes, const fs::path& to) {
        auto tmp = write_temp(folder_, bytes);
        if (!tmp) return std::unexpected(tmp.error());
        if (::rename(tmp->c_str(), to.c_str()) != 0) {
            auto e = os_error("cannot write", to);
            ::unlink(tmp->c_str());
            return fail(e);
        }
        sync_dir(folder_);
        return {};
    }

    bool has_entries() const {
        std::error_code ec;
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == kSealedSuffix) return true;
        return false;
    }

    // Loads the key once; with `create`, makes it when the folder has no
    // entries it would orphan.
    std::expected<void, std::string> key(bool create) {
        if (have_key_) return {};
        const auto path = folder_ / kSealedKeyFile;
        auto bytes = read_file(path);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) {
            if (has_entries())
                return fail("the key file " + path.string() + " is missing, so the secrets kept in " +
                            folder_.string() +
                            " cannot be opened. Put the key file back, or remove the .sealed files there to start "
                            "afresh (the secrets in them are then lost)");
            if (!create) return {};
            std::string made(crypto_secretbox_KEYBYTES, '\0');
            randombytes_buf(made.data(), made.size());
            auto tmp = write_temp(folder_, made);
            sodium_memzero(made.data(), made.size());
            if (!tmp) return std::unexpected(tmp.error());
            // A link never replaces a key that is already there.
            int linked = ::link(tmp->c_str(), path.c_str());
            int link_errno = errno;
            ::unlink(tmp->c_str());
            if (linked != 0 && link_errno != EEXIST) {
                errno = link_errno;
                return fail(os_error("cannot create the key file", path));
            }
            sync_dir(folder_);
            bytes = read_file(path);
            if (!bytes) return std::unexpected(bytes.error());
            if (!*bytes) return fail("the key file " + path.string() + " vanished while it was made");
        }
        if ((*bytes)->size() != crypto_secretbox_KEYBYTES) {
            auto size = (*bytes)->size();
            sodium_memzero((*bytes)->data(), size);
            return fail("the key file " + path.string() + " holds " + std::to_string(size) + " bytes, not the " +
                        std::to_string(crypto_secretbox_KEYBYTES) + " of a key");
        }
        std::memcpy(key_.data(), (*bytes)->data(), key_.size());
        sodium_memzero((*bytes)->data(), (*bytes)->size());
        have_key_ = true;
        return {};
    }

    std::expected<std::optional<std::string>, std::string> open(const fs::path& path, const std::string& user,
                                                                const std::string& file) {
        auto refused = [&] {
            return fail(path.string() +
                        " was altered or sealed under another key, so the secret in it cannot be opened");
        };
        if (!have_key_) return refused();
        if (file.size() < kHeader + crypto_secretbox_MACBYTES + 4 || file.compare(0, kMagic.size(), kMagic) != 0)
            return refused();
        const auto* nonce = reinterpret_cast<const unsigned char*>(file.data() + kMagic.size());
        const std::size_t sealed = file.size() - kHeader;
        std::string plain(sealed - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(file.data() + kHeader), sealed, nonce,
                                       key_.data()) != 0)
            return refused();
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(plain[i]);
        // The entry's name is sealed with its value, so a file copied over
        // another entry's is refused too.
        if (plain.size() - 4 < n || plain.compare(4, n, user) != 0) {
            sodium_memzero(plain.data(), plain.size());
            return refused();
        }
        std::string out = plain.substr(4 + n);
        sodium_memzero(plain.data(), plain.size());
        return std::optional<std::string>(std::move(out));
    }

    std::mutex mu_;
    fs::path folder_;
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key_{};
    bool have_key_ = false;
};

}  // namespace

std::unique_ptr<CredentialStore> make_sealed_file_store(std::filesystem::path folder) {
    if (sodium_init() < 0) return nullptr;
    return std::make_unique<SealedFileStore>(std::move(folder));
}

}  // namespace brevane_lib::infrastructure::app_auth
