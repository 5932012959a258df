#pragma once
// The in-app sign-in window of the OAuth 2.0 authorization step: a provider's
// page in a window of its own, labelled "oauth2-authorize", which has no
// bridge to the program. The desktop shell registers its implementation as
// managed state; the browser shell has none.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace brevane_lib::platform {

inline constexpr const char* kSignInWindowLabel = "oauth2-authorize";
// The label of a window the program's page opened on an outside page (the
// desktop shell's window.open): it has no bridge either.
inline constexpr const char* kPageWindowLabel = "outside-page";

class SignInWindows {
  public:
    // Called once: with the URL of the first navigation whose text begins with
    // the redirect prefix, or with an error text ("sign-in window closed").
    using Done = std::function<void(std::expected<std::string, std::string>)>;
    virtual ~SignInWindows() = default;
    // Closes a window left from an earlier call (that call's `done` hears
    // "sign-in window closed"), then opens `url` in a new one. Any thread.
    virtual void open(std::string url, std::string redirect_prefix, Done done) = 0;
    // Asks the open sign-in window, if any, to close. Any thread.
    virtual void close() = 0;
};

// Opens the window and waits for its redirect at most `limit`; at the limit
// the window is asked to close and the answer is "authorization timed out".
std::expected<std::string, std::string> wait_in_sign_in_window(SignInWindows& windows, const std::string& url,
                                                               const std::string& redirect_prefix,
                                                               std::chrono::milliseconds limit);

}  // namespace brevane_lib::platform
