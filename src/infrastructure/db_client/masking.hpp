#pragma once
#include <string>
#include <string_view>

namespace brevane_lib::infrastructure::db_client {

// Every "user:password@" after a "://" with its password replaced by "***".
std::string mask_url_password(std::string_view text);

}  // namespace brevane_lib::infrastructure::db_client
