#pragma once
// Where the app account signs in: the maker's identity service (its sign-in
// host and its API host), the product site's redirect page and the default
// team server. Each built-in origin can be pointed at a local stand-in by an
// environment variable read at every call.

#include <string>

namespace brevane_lib::infrastructure::app_auth {

inline constexpr const char* kSignInOriginVar = "BREVANE_SIGNIN_URL";
inline constexpr const char* kIdentityOriginVar = "BREVANE_IDENTITY_URL";
inline constexpr const char* kSiteOriginVar = "BREVANE_SITE_URL";
inline constexpr const char* kServerVar = "BREVANE_SERVER_URL";

inline constexpr const char* kBuiltInSignInOrigin = "https://accounts.brevane.app";
inline constexpr const char* kBuiltInIdentityOrigin = "https://id.brevane.app";
inline constexpr const char* kBuiltInSiteOrigin = "https://brevane.app";
inline constexpr const char* kBuiltInServer = "https://api.brevane.app";

inline constexpr const char* kClientId = "5b0f3c2e-8d4a-4e61-9b7a-2f6c1d9e4a73";
inline constexpr const char* kScope = "openid email profile brevane:default";
inline constexpr const char* kDeepLinkScheme = "brevane";
inline constexpr const char* kDeepLinkAuthCallbackPath = "auth-callback";

struct Endpoints {
    std::string sign_in_origin;
    std::string identity_origin;
    std::string site_origin;
    std::string server;

    std::string auth_url() const { return sign_in_origin + "/oauth/authorize"; }
    std::string redirect_uri() const { return site_origin + "/auth-callback"; }
    std::string token_endpoint() const { return identity_origin + "/id/auth/oauth/token"; }
};

// The built-in addresses with the environment's overrides (trailing "/" removed).
Endpoints current_endpoints();

}  // namespace brevane_lib::infrastructure::app_auth
