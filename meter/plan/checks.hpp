#pragma once
// What is wrong with a plan before it runs, and which URLs it would load.
#include <string>
#include <vector>

#include "plan/model.hpp"

namespace brevane_meter::plan {

struct Finding {
    std::string location;  // such as groups[0].steps[1].if.else[0].http.url
    std::string message;
    bool operator==(const Finding&) const = default;
};

// Every finding; none stops the others.
std::vector<Finding> check_plan(const Plan& plan);

// The URLs of the http steps, depth first in step order (else branches after
// the true branch); blank ones left out.
std::vector<std::string> plan_targets(const Plan& plan);

}  // namespace brevane_meter::plan
