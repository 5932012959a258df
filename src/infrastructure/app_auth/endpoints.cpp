#include "infrastructure/app_auth/endpoints.hpp"

#include <cstdlib>

namespace brevane_lib::infrastructure::app_auth {

namespace {

std::string origin_from(const char* var, const char* built_in) {
    std::string v = built_in;
    if (const char* e = std::getenv(var); e && *e) v = e;
    while (!v.empty() && v.back() == '/') v.pop_back();
    return v;
}

}  // namespace

Endpoints current_endpoints() {
    return {origin_from(kSignInOriginVar, kBuiltInSignInOrigin),
            origin_from(kIdentityOriginVar, kBuiltInIdentityOrigin), origin_from(kSiteOriginVar, kBuiltInSiteOrigin),
            origin_from(kServerVar, kBuiltInServer)};
}

}  // namespace brevane_lib::infrastructure::app_auth
