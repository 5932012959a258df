#pragma once
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_meter::cmd {

// Private and loopback hosts need no ownership record.
bool exempt_host(std::string host);
std::string host_of(const std::string& url);

struct VerifyOutcome {
    bool verified = false;
    std::string host;
    nlohmann::json instructions = nlohmann::json::object();
};

// Asks the team server; any transport or server failure is an error, never a pass.
std::expected<VerifyOutcome, std::string> verify_targets(const std::vector<std::string>& urls,
                                                         const std::string& server, const std::string& token);

}  // namespace brevane_meter::cmd
