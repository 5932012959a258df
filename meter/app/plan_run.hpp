#pragma once
// A plan run: every thread group gets its own engine of self-driven users and
// its own load profile, side by side, after its start delay. The run's figures
// gather all groups; each group also keeps its own for its verdict and for
// thresholds limited to it.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/thresholds.hpp"
#include "httpfile/request.hpp"
#include "metrics/aggregator.hpp"
#include "report/report.hpp"
#include "scenario/scenario.hpp"

namespace brevane_meter::cmd {

class PlanRunner final : public scenario::Scenario {
  public:
    struct Settings {
        std::string path;
        httpfile::Vars overrides;
        bool insecure = false;  // --insecure wins over the plan
        // When set, every request (after its variables are filled in) and every
        // redirect hop goes only where this allows.
        std::function<bool(const std::string& url)> allowed = {};
    };
    // Reads, checks and prepares the plan; nothing is sent yet.
    static std::expected<std::unique_ptr<PlanRunner>, std::string> make(const Settings& s,
                                                                        metrics::Aggregator& run_figures);
    ~PlanRunner() override;

    std::string name() const override;
    // Runs every group to its end and gives the run's verdict. The controller
    // handed in is not used: each group drives its own engine.
    scenario::Verdict run(base::Context& ctx, engine::Controller& unused, const scenario::LogFn& log) override;

    std::string target() const;
    std::vector<std::string> urls() const;  // what verification must cover
    bool needs_account_token() const;
    void set_account_token(const std::string& token);
    void set_allowed(std::function<bool(const std::string& url)> allowed);
    const std::vector<Threshold>& thresholds() const;
    // The figures thresholds are judged on, with `run` as the whole run's.
    Figures figures(const metrics::Snapshot& run) const;
    std::vector<report::KV> params() const;

    struct State;

  private:
    explicit PlanRunner(std::unique_ptr<State> s);
    std::unique_ptr<State> st_;
};

}  // namespace brevane_meter::cmd
