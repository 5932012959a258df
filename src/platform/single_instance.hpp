#pragma once
// One running instance per user: the first launch listens on a Unix socket in
// a private folder; a later launch hands its arguments over and ends.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace brevane_lib::platform {

class SingleInstanceGuard {
  public:
    using Callback = std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

    // The socket's folder: $XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>.
    static std::filesystem::path default_socket_path(const std::string& identifier);

    // Either becomes the first instance (returns a listening guard) or hands
    // argv to the running one (returns an empty guard with handed_over()).
    // `allowed_uid` is the only user whose launches are accepted.
    static std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> acquire(
        const std::filesystem::path& socket_path, const std::vector<std::string>& argv, Callback on_second,
        uid_t allowed_uid);

    ~SingleInstanceGuard();
    bool handed_over() const { return fd_ < 0; }
    // Closes and removes the socket (before the process replaces itself).
    void release();

  private:
    SingleInstanceGuard() = default;
    void serve();
    std::filesystem::path path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    Callback on_second_;
    uid_t allowed_uid_ = 0;
    std::thread thread_;
};

}  // namespace brevane_lib::platform
