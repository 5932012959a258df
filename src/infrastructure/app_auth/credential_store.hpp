#pragma once
// The operating system's credential store as the account commands use it:
// one text per (service, user). The Secret Service (libsecret) on the
// desktop; an in-memory store for tests.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brevane_lib::infrastructure::app_auth {

inline constexpr const char* kCredentialService = "Brevane";

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual std::expected<std::optional<std::string>, std::string> get(const std::string& user) = 0;
    virtual std::expected<void, std::string> set(const std::string& user, const std::string& secret) = 0;
    // A missing entry counts as deleted.
    virtual std::expected<void, std::string> remove(const std::string& user) = 0;
    // Raw bytes (zero bytes included), for secrets that are not text such as
    // key material. A store that keeps texts as bytes needs no override.
    virtual std::expected<std::optional<std::string>, std::string> get_bytes(const std::string& user) {
        return get(user);
    }
    virtual std::expected<void, std::string> set_bytes(const std::string& user, const std::string& bytes) {
        return set(user, bytes);
    }
};

class MemoryCredentialStore final : public CredentialStore {
  public:
    std::expected<std::optional<std::string>, std::string> get(const std::string& user) override;
    std::expected<void, std::string> set(const std::string& user, const std::string& secret) override;
    std::expected<void, std::string> remove(const std::string& user) override;
    std::size_t size() const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> entries_;
};

// The Secret Service of the session bus, under the given service name.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service = kCredentialService);

// Answers why the Secret Service cannot keep secrets, or nothing when it answers.
std::optional<std::string> secret_service_unreachable(std::string service = kCredentialService);

}  // namespace brevane_lib::infrastructure::app_auth
