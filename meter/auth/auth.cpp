#include "auth.hpp"

#include <cstdlib>

#include "auth/authfile.hpp"

namespace brevane_meter::auth {

std::expected<std::string, std::string> token() {
    if (const char* t = std::getenv("BREVANE_ACCESS_TOKEN"); t && *t) return std::string(t);
    auto f = authfile::require(std::chrono::seconds(60));
    if (!f) return std::unexpected(f.error());
    return f->access_token;
}

std::expected<void, std::string> require_session() {
    auto t = token();
    if (!t) return std::unexpected(t.error());
    return {};
}

std::string email() {
    std::expected<authfile::Loaded, std::string> l;
    if (const char* p = std::getenv("BREVANE_AUTH_FILE"); p && *p)
        l = authfile::load_from(p);
    else
        l = authfile::load();
    if (!l || !l->found) return "";
    return l->file.profile.email;
}

}  // namespace brevane_meter::auth
