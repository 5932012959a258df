#pragma once
// Per-step response assertions of a plan.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/httpfile/request.hpp"
#include "internal/metrics/snapshot.hpp"
#include "internal/scenario/scenario.hpp"

namespace brevane_meter::cmd {

// Builds the check of one step from its assertion list; an empty list gives no check.
std::expected<std::function<bool(const httpfile::ResponseView&)>, std::string> build_assertions(const nlohmann::json& list,
                                                                                              const httpfile::Vars& vars);

}  // namespace brevane_meter::cmd
