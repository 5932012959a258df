#include "presentation/commands/shell.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/args/shell.gen.hpp"
#include "platform/application.hpp"
#include "platform/log.hpp"
#include "presentation/commands/registry.hpp"
#include "support/diag/diag.hpp"
#include "support/redact/redact.hpp"
#include "support/runtime/granted_paths.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;

namespace {

std::atomic<bool> g_launch_link_taken{false};

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else
            return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if (d < (k == 1 ? lo : 0x80u) || d > (k == 1 ? hi : 0xBFu)) return false;
        }
        i += n;
    }
    return true;
}

std::string not_granted(const std::filesystem::path& p) {
    return "access denied: " + p.string() + " was not chosen in a file dialog";
}

bool is_packaged() {
    return std::getenv("APPIMAGE") != nullptr || std::getenv("FLATPAK_ID") != nullptr ||
           ::access("/.flatpak-info", F_OK) == 0;
}

}  // namespace

std::expected<std::string, std::string> read_granted_text_file(const std::filesystem::path& path) {
    if (!support::runtime::is_dialog_granted(path)) return std::unexpected(not_granted(path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(os_error(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return out;
}

std::expected<void, std::string> write_granted_text_file(const std::filesystem::path& path, std::string_view contents) {
    if (!support::runtime::is_dialog_granted(path)) return std::unexpected(not_granted(path));
    // Written beside the target and renamed over it, so a failure half-way
    // leaves the old content whole instead of a truncated file. A link is
    // followed so the rename replaces the file, not the link, and an
    // existing file keeps its permissions.
    std::error_code ec;
    auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec || target.empty()) target = path;
    auto tmp = target;
    tmp += ".brevane-tmp";
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error(errno));
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(os_error(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error(e));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error(e));
    }
    return {};
}

void reset_launch_link_for_tests() { g_launch_link_taken = false; }

void register_shell_commands(lib::CommandTable& table) {
    table.bind<cmd::take_launch_deep_link>([](CommandCall& call, const cmd::take_launch_deep_link::Args&) -> Outcome {
        if (g_launch_link_taken.exchange(true)) return Json(nullptr);
        auto* app = call.app_ptr() ? dynamic_cast<platform::Application*>(call.app_ptr()) : nullptr;
        if (!app) return Json(nullptr);
        const auto& links = app->current_deep_links();
        if (links.empty()) return Json(nullptr);
        return Json(links);
    });
    table.bind<cmd::app_is_packaged>(
        [](CommandCall&, const cmd::app_is_packaged::Args&) -> Outcome { return Json(is_packaged()); });
    table.bind<cmd::read_text_file>([](CommandCall&, const cmd::read_text_file::Args& a) -> Outcome {
        auto r = read_granted_text_file(a.path);
        if (!r) return std::unexpected(r.error());
        return Json(std::move(*r));
    });
    table.bind<cmd::write_text_file>([](CommandCall&, const cmd::write_text_file::Args& a) -> Outcome {
        auto r = write_granted_text_file(a.path, a.contents);
        if (!r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    table.bind<cmd::debug_log>([](CommandCall&, const cmd::debug_log::Args& a) -> Outcome {
        // The page's messages can quote tokens and headers; they are masked
        // like every other text that reaches the log.
        if (platform::log_enabled(platform::LogLevel::Info))
            platform::log_info("frontend", support::redact::redact_text(a.msg));
        return Json(nullptr);
    });
    table.bind<cmd::frontend_ready>([](CommandCall&, const cmd::frontend_ready::Args&) -> Outcome {
        support::diag::record_stage("frontend:ready");
        return Json(nullptr);
    });
}

}  // namespace brevane_lib::presentation::commands
