#pragma once
// Extractors: values taken from an answer into the user's variables.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/pattern.hpp"
#include "plan/answer.hpp"
#include "plan/model.hpp"
#include "plan/template.hpp"

namespace brevane_meter::plan {

class Extractors {
  public:
    // Errors name the extractor: "extractors[0]: invalid pattern ...".
    static std::expected<Extractors, std::string> compile(const std::vector<Extractor>& list);

    // Sets each extractor's variable through `set` (the found value, else its
    // default). Returns the variable of the first required extractor that found
    // nothing and had no default, or nullopt.
    std::optional<std::string> apply(const Answer& a,
                                     const std::function<void(const std::string&, std::string)>& set) const;

    bool empty() const { return items_.empty(); }
    bool needs_head() const { return needs_head_; }
    bool needs_body() const { return needs_body_; }

  private:
    struct Item {
        Extractor spec;
        std::shared_ptr<const base::Pattern> re;
        size_t group = 1;
    };
    std::vector<Item> items_;
    bool needs_head_ = false, needs_body_ = false;
};

}  // namespace brevane_meter::plan
