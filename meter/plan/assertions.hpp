#pragma once
// The assertions of a step, compiled once and judged against every answer.
// Texts they compare with may hold {{name}} variables of the user.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "plan/answer.hpp"
#include "plan/model.hpp"
#include "plan/template.hpp"

namespace brevane_meter::plan {

class Assertions {
  public:
    // Errors name the assertion: "assertions[1]: invalid pattern ...".
    static std::expected<Assertions, std::string> compile(const std::vector<Assertion>& list);

    // The first failing assertion's description, or nullopt when all pass.
    std::optional<std::string> failure(const Answer& a, const Lookup& vars) const;
    bool empty() const { return checks_.empty(); }
    bool needs_head() const { return needs_head_; }
    bool needs_body() const { return needs_body_; }

    struct Check;

  private:
    std::vector<std::shared_ptr<const Check>> checks_;
    bool needs_head_ = false, needs_body_ = false;
};

// Status codes that count as success: "200-299", "200,201,300-399", "2xx".
class StatusSet {
  public:
    static std::expected<StatusSet, std::string> parse(const std::string& text);
    // Unset: every status below 400.
    bool contains(int status) const;

  private:
    std::vector<std::pair<int, int>> ranges_;
};

}  // namespace brevane_meter::plan
