#pragma once
// The browser half of the code and implicit grants: the authorization URL
// with its state and PKCE challenge, the system-browser mode with its
// loopback listener, and the reading of the provider's redirect.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infrastructure/oauth/records.hpp"

namespace brevane_lib::infrastructure::oauth {

// n random bytes as unpadded Base64url.
std::string random_url_token(std::size_t n);
std::string base64url(std::string_view bytes);
// SHA-256 of the verifier, unpadded Base64url (the "S256" method).
std::string pkce_challenge_s256(const std::string& verifier);

// The authorization URL for these arguments, the state and the verifier.
struct PreparedAuthorization {
    std::string url;
    std::string state;
    std::optional<std::string> verifier;
};
std::expected<PreparedAuthorization, std::string> prepare_authorization(const AuthorizeArgs& a);

// The implicit grant's reading of a fragment: pairs, the last value of a name wins.
std::map<std::string, std::string> parse_redirect_query(const std::string& fragment);

struct AuthorizeResult {
    std::optional<std::string> code;
    std::optional<std::map<std::string, std::string>> fragment_params;
    std::string state;
    std::optional<std::string> pkce_verifier;
};
nlohmann::ordered_json authorize_result_to_json(const AuthorizeResult& r);

// Checks the redirect the provider sent the user to and takes its answer.
std::expected<AuthorizeResult, std::string> read_redirect(const std::string& redirect_url,
                                                          const PreparedAuthorization& prepared, bool implicit);

// Hands a URL to the system browser.
using OpenUrl = std::function<std::expected<void, std::string>(const std::string& url)>;
// The desktop's default handler for URLs (xdg-open).
std::expected<void, std::string> open_in_system_browser(const std::string& url);

// One loopback wait as others may see it: the redirect once it came, and
// whether someone ended the wait before that.
struct LoopbackWait {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> url;
    bool cancelled = false;
    // Ends the wait at once with "authorization cancelled", unless the
    // redirect is already in.
    void cancel();
};

struct LoopbackOptions {
    std::chrono::milliseconds wait{300'000};
    // Per connection: its request head must be complete within this time.
    std::chrono::milliseconds head_limit{5'000};
    OpenUrl open = open_in_system_browser;
    // Set when the wait must be cancellable from another thread.
    std::shared_ptr<LoopbackWait> state;
};

// Browser mode: listens on 127.0.0.1 at the redirect URI's port, opens the
// authorization URL and answers every request with a short page until one
// fits the redirect URI's path; gives that request's URL.
std::expected<std::string, std::string> wait_for_loopback_redirect(const std::string& redirect_uri,
                                                                   const std::string& authorization_url,
                                                                   const LoopbackOptions& options = {});

// The whole command for the system-browser mode. The in-app window mode is
// the desktop shell's (`window_mode` runs it: authorization URL in, redirect
// URL or error out); without one the call fails with a clear text.
using WindowMode = std::function<std::expected<std::string, std::string>(const std::string& authorization_url,
                                                                         const std::string& redirect_uri)>;
std::expected<AuthorizeResult, std::string> run_authorize(const AuthorizeArgs& a, const WindowMode& window_mode,
                                                          const LoopbackOptions& options = {});

}  // namespace brevane_lib::infrastructure::oauth
