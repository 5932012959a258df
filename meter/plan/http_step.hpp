#pragma once
// One http step, compiled once per thread group: what does not depend on the
// user's variables is settled here, so that each request is only a render
// into a reused StepRequest.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/flow.hpp"
#include "plan/assertions.hpp"
#include "plan/extract.hpp"
#include "plan/model.hpp"
#include "plan/template.hpp"

namespace brevane_meter::plan {

class HttpStepPlan {
  public:
    // `problem` is set when the step cannot run as written (a pattern that does
    // not compile, a body file that cannot be read); such a step fails every
    // time without sending.
    static HttpStepPlan compile(const Step& step, const Plan& plan, const ThreadGroup& group,
                                const std::string& base_dir);

    // Fills `req` for the user; an error text when it must not be sent (a
    // header or URL that holds a line break or NUL after substitution).
    std::optional<std::string> render(engine::StepRequest& req, const Lookup& vars,
                                      const std::string& account_token) const;

    // The answer's verdict: nullopt when it passed, else why it failed.
    // `set` receives the extracted variables.
    std::optional<std::string> judge(const engine::StepResponse& r, const Lookup& vars,
                                     const std::function<void(const std::string&, std::string)>& set) const;

    std::optional<std::string> problem;
    const Step* step = nullptr;

  private:
    struct NameValue {
        Template name, value;
    };
    enum class BodyKind { None, Text, UrlEncoded, Form, File, GraphQl, Grpc };

    std::string method_;
    Template url_;
    std::vector<NameValue> query_, headers_, fields_;
    BodyKind body_kind_ = BodyKind::None;
    Template content_, gql_query_, grpc_service_, grpc_method_;
    nlohmann::json gql_variables_;
    std::string file_body_, boundary_;
    enum class AuthKind { None, Bearer, Basic, Account };
    AuthKind auth_ = AuthKind::None;
    Template token_, user_, password_;
    std::chrono::nanoseconds timeout_{0};
    bool follow_ = true, cookie_jar_ = false, keep_alive_ = true, want_head_ = false;
    int64_t body_limit_ = 0;
    StatusSet success_;
    Assertions assertions_;
    bool check_assertions_ = true;
    Extractors extractors_;
};

}  // namespace brevane_meter::plan
