#pragma once
// One answer as the checks, extractors and scripts of a step read it: the
// head lines, the kept body (parsed as JSON at most once) and its figures.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "httpfile/request.hpp"

namespace brevane_meter::plan {

class Answer {
  public:
    explicit Answer(const httpfile::ResponseView& v) : view(v) {}
    const httpfile::ResponseView& view;

    // The body as JSON, or nullptr when it is not JSON.
    const nlohmann::json* json_body() const;
    // The first header of that name (any case), trimmed.
    std::optional<std::string> header(std::string_view name) const;
    // The value of the named cookie among the answer's Set-Cookie headers.
    std::optional<std::string> cookie(std::string_view name) const;

  private:
    mutable bool parsed_ = false;
    mutable nlohmann::json body_;
};

// "$.a.b[0]['c d']" over a document; nullptr when the path leads nowhere.
const nlohmann::json* walk_json_path(const nlohmann::json& root, std::string_view path);

// A JSON value as a variable holds it: texts bare, everything else as JSON.
std::string json_text(const nlohmann::json& v);

}  // namespace brevane_meter::plan
