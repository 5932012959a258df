#pragma once
// One running instance per user: the first launch listens on a Unix socket in
// a private folder; a later launch hands its arguments over and ends. A launch
// that can neither hand over nor take the data folder's lock must not start:
// two programs on one brevane.db, session.json and log would spoil all three.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace brevane_lib::platform {

// How long the running instance waits for one launch's message; launches are
// read side by side, so a connection that sends nothing holds up no other.
inline constexpr std::chrono::milliseconds kHandOverTimeLimit{2000};

class SingleInstanceGuard {
  public:
    using Callback = std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

    // The socket's folder: $XDG_RUNTIME_DIR/<identifier>, else "instance" in
    // the data folder. A path too long for a socket is reached through its
    // folder's descriptor.
    static std::filesystem::path default_socket_path(const std::string& identifier,
                                                     const std::filesystem::path& data_folder);

    // Either becomes the first instance (returns a listening guard) or hands
    // argv to the running one (returns an empty guard with handed_over()).
    // `allowed_uid` is the only user whose launches are accepted.
    static std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> acquire(
        const std::filesystem::path& socket_path, const std::vector<std::string>& argv, Callback on_second,
        uid_t allowed_uid, std::chrono::milliseconds time_limit = kHandOverTimeLimit);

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
    std::chrono::milliseconds time_limit_ = kHandOverTimeLimit;
    std::thread thread_;
};

// An exclusive lock (flock) on <folder>/brevane.lock, held until the object
// goes or the process ends or replaces itself (the descriptor is
// close-on-exec, so a restart takes it anew).
class DataFolderLock {
  public:
    struct Failure {
        bool busy;  // another process holds it
        std::string message;
    };
    // Creates the folder (0700) and the lock file (0600) when missing.
    static std::expected<std::unique_ptr<DataFolderLock>, Failure> take(const std::filesystem::path& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

  private:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace brevane_lib::platform
