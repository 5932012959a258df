#pragma once
// The signed-in user's tokens, as the command-line program writes them.
#include <chrono>
#include <expected>
#include <map>
#include <string>

namespace brevane_meter::authfile {

using Time = std::chrono::system_clock::time_point;

inline const std::string kErrNotSignedIn = "brevane: not signed in, run `brevane auth login`";
inline const std::string kErrSessionExpired = "brevane: session expired, run `brevane auth login`";
// True when the error text is, or wraps, one of the two sign-in failures.
bool is_sign_in_error(const std::string& err);

struct Profile {
    std::string id, email, name;
};

struct AuthFile {
    std::string token_type, access_token, refresh_token;
    Time access_expires_at{}, refresh_expires_at{};
    std::string scope;
    Profile profile;
    Time obtained_at{};
    // Times outside what a Time holds (years before 1678 or after 2261, such as
    // the unset 0001-01-01T00:00:00Z) are read as the nearest one it can hold,
    // and written back as they were while unchanged: key -> (time read, text).
    std::map<std::string, std::pair<Time, std::string>> kept_times;

    struct TokenResponse {
        std::string access_token, refresh_token, scope, token_type;
        int64_t expires_in = 0, refresh_token_expires_in = 0;
    };
    void apply(const TokenResponse& r, Time now);
    bool access_valid(std::chrono::seconds leeway, Time now = std::chrono::system_clock::now()) const;
};

std::string format_time(Time t);
std::expected<Time, std::string> parse_time(const std::string& s);
// As parse_time; `clamped` says whether the time lay outside what a Time holds.
std::expected<Time, std::string> parse_time(const std::string& s, bool* clamped);

std::expected<std::string, std::string> default_path();
struct Loaded {
    AuthFile file;
    bool found = false;
};
std::expected<Loaded, std::string> load_from(const std::string& path);
// The file's text as load_from reads it.
std::expected<AuthFile, std::string> read_text(const std::string& text);
std::expected<Loaded, std::string> load();
std::expected<void, std::string> save_to(const std::string& path, const AuthFile& f);
std::string to_text(const AuthFile& f);

// The identity service's token endpoint; BREVANE_IDENTITY_URL replaces the built-in origin.
std::string token_endpoint();
std::expected<AuthFile, std::string> refresh(const AuthFile& f);

struct Refreshed {
    AuthFile file;
    bool found = false;
    std::string error;  // empty when none
};
Refreshed refresh_if_expired(std::chrono::seconds leeway);
std::expected<AuthFile, std::string> require(std::chrono::seconds leeway);

}  // namespace brevane_meter::authfile
