#pragma once
// Asks the release endpoints, in order, whether a newer release is offered.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/updates/release.hpp"

namespace brevane_lib::infrastructure::updates {

// An endpoint that cannot be reached or answers without success is skipped;
// the first readable release document decides; 204 means no update.
std::expected<std::optional<UpdateRecord>, std::string> check_endpoints(const std::vector<std::string>& endpoints,
                                                                        const std::string& current_version);

}  // namespace brevane_lib::infrastructure::updates
