#pragma once
#include <expected>
#include <string>

namespace brevane_meter::auth {

// BREVANE_ACCESS_TOKEN first, else the auth file (refreshed with 60 s leeway).
std::expected<std::string, std::string> token();
std::expected<void, std::string> require_session();
std::string email();

}  // namespace brevane_meter::auth
