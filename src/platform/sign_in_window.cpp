#include "platform/sign_in_window.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace brevane_lib::platform {

std::expected<std::string, std::string> wait_in_sign_in_window(SignInWindows& windows, const std::string& url,
                                                               const std::string& redirect_prefix,
                                                               std::chrono::milliseconds limit) {
    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::expected<std::string, std::string>> value;
        bool abandoned = false;
    };
    auto w = std::make_shared<Waiter>();
    windows.open(url, redirect_prefix, [w](std::expected<std::string, std::string> r) {
        std::lock_guard lock(w->m);
        // A late answer (the close after the time limit) is dropped.
        if (w->value || w->abandoned) return;
        w->value = std::move(r);
        w->cv.notify_all();
    });
    {
        std::unique_lock lock(w->m);
        if (w->cv.wait_for(lock, limit, [&] { return w->value.has_value(); })) return std::move(*w->value);
        w->abandoned = true;
    }
    windows.close();
    return std::unexpected(std::string("authorization timed out"));
}

}  // namespace brevane_lib::platform
