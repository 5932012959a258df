#include "plan_run.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/duration.hpp"
#include "data/data_source.hpp"
#include "engine/engine.hpp"
#include "plan/checks.hpp"
#include "plan/flow.hpp"
#include "plan/model.hpp"
#include "scenario/plan_profiles.hpp"

namespace brevane_meter::cmd {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;
using scenario::fmt;

namespace {

// Passes everything to the group's engine and remembers the stage and target.
class GroupController final : public engine::Controller {
  public:
    // `made` counts the users the group's flow factory has made.
    GroupController(engine::Engine& e, std::shared_ptr<std::atomic<int64_t>> made) : eng_(e), made_(std::move(made)) {}
    int64_t active_users() const override { return eng_.active_users(); }
    void add_capacity_point(const metrics::CapacityPoint& p) override { eng_.add_capacity_point(p); }
    std::shared_ptr<base::Context> done() const override { return eng_.done(); }
    int64_t elapsed_seconds() const override { return eng_.elapsed_seconds(); }
    void set_stage(const std::string& s) override {
        {
            std::lock_guard lk(mu_);
            stage_ = s;
        }
        eng_.set_stage(s);
    }
    void set_target_users(int64_t n) override { eng_.set_target_users(n); }
    metrics::Snapshot snapshot() const override { return eng_.snapshot(); }
    metrics::WindowResult window_stats(int64_t first) const override { return eng_.window_stats(first); }
    int64_t users_started() const override { return made_->load(); }
    bool load_pending() const override { return eng_.load_pending(); }
    std::string stage() const {
        std::lock_guard lk(mu_);
        return stage_;
    }

  private:
    engine::Engine& eng_;
    mutable std::mutex mu_;
    std::string stage_;
    std::shared_ptr<std::atomic<int64_t>> made_;
};

Nanos or_else(const plan::Duration& d, Nanos fallback) { return d ? *d : fallback; }

bool uses_account_token(const std::vector<plan::Step>& steps) {
    for (auto& s : steps) {
        if (s.enabled == false) continue;
        if (s.http && s.http->auth && s.http->auth->type == "brevane") return true;
        if (uses_account_token(s.steps)) return true;
        if (s.if_ && uses_account_token(s.if_->else_steps)) return true;
    }
    return false;
}

}  // namespace

struct PlanRunner::State {
    Settings settings;
    std::shared_ptr<plan::Plan> plan;
    std::shared_ptr<plan::RunContext> ctx = std::make_shared<plan::RunContext>();
    std::vector<Threshold> thresholds;
    metrics::Aggregator* run_figures = nullptr;
    bool token_needed = false;

    struct Group {
        std::string name;
        std::unique_ptr<metrics::Aggregator> figures;
        std::unique_ptr<scenario::ArrivalGate> gate;
        std::unique_ptr<scenario::Scenario> profile;
        std::unique_ptr<engine::Engine> engine;
        std::unique_ptr<GroupController> control;
        Nanos start_after{0};
        plan::Duration graceful_stop;
        scenario::Verdict verdict;
        std::unique_ptr<std::atomic<bool>> started = std::make_unique<std::atomic<bool>>(false);
    };
    std::vector<Group> groups;

    std::mutex log_mu;
    scenario::LogFn log;
    std::mutex stop_mu;
    std::string stopped_by;  // why the run ended early, when it did

    std::unique_ptr<scenario::Scenario> profile_of(const plan::ThreadGroup& g, Group& out) const {
        const auto& l = g.load;
        const std::string kind = l.kind.empty() ? "load" : l.kind;
        if (kind == "stages") {
            auto s = std::make_unique<scenario::Stages>();
            for (auto& st : l.stages) s->stages.push_back({st.duration, st.users.value_or(0)});
            return s;
        }
        if (kind == "arrival") {
            auto a = std::make_unique<scenario::Arrival>();
            a->rate = l.rate.value_or(1);
            a->duration = or_else(l.duration, std::chrono::seconds(30));
            a->max_vus = l.max_vus.value_or(10);
            a->pre_alloc_vus = l.pre_alloc_vus.value_or(1);
            out.gate = std::make_unique<scenario::ArrivalGate>(a->rate);
            a->gate = out.gate.get();
            return a;
        }
        if (kind == "capacity") {
            auto c = std::make_unique<scenario::Capacity>();
            c->start_users = l.start_users.value_or(1);
            c->step = l.step.value_or(1);
            c->step_duration = or_else(l.step_duration, std::chrono::seconds(10));
            c->fail_rate = l.fail_rate.value_or(0.05);
            c->slo_latency = or_else(l.slo_latency, Nanos(0));
            return c;
        }
        if (kind == "spike") {
            auto s = std::make_unique<scenario::Spike>();
            s->users = l.users.value_or(1);
            s->duration = or_else(l.duration, std::chrono::seconds(30));
            s->spike_users = l.spike_users.value_or(10);
            s->spike_duration = or_else(l.spike_duration, std::chrono::seconds(10));
            return s;
        }
        if (kind == "soak") {
            auto s = std::make_unique<scenario::Soak>();
            s->users = l.users.value_or(1);
            s->duration = or_else(l.duration, std::chrono::seconds(60));
            return s;
        }
        auto p = std::make_unique<scenario::Load>();
        p->end_when_users_end = true;
        p->users = l.users.value_or(1);
        // Without a duration a load runs until its users end, its budget is spent or 30 s pass.
        const bool bounded = g.iterations.value_or(0) > 0 || plan->max_requests.value_or(0) > 0;
        p->duration = l.duration ? *l.duration : bounded ? Nanos(0) : Nanos(std::chrono::seconds(30));
        p->ramp_up = or_else(l.ramp_up, Nanos(0));
        p->ramp_down = or_else(l.ramp_down, Nanos(0));
        return p;
    }

    void say(const std::string& line) {
        std::lock_guard lk(log_mu);
        if (log) log(line);
    }
    void stop_early(const std::string& why, base::Context& run) {
        {
            std::lock_guard lk(stop_mu);
            if (stopped_by.empty()) stopped_by = why;
        }
        run.cancel();
    }
    std::string stop_reason() {
        std::lock_guard lk(stop_mu);
        return stopped_by;
    }
};

PlanRunner::PlanRunner(std::unique_ptr<State> s) : st_(std::move(s)) {}
PlanRunner::~PlanRunner() = default;

std::expected<std::unique_ptr<PlanRunner>, std::string> PlanRunner::make(const Settings& set,
                                                                         metrics::Aggregator& run_figures) {
    auto p = plan::read_plan_file(set.path);
    if (!p) return std::unexpected(p.error());
    // Values the desktop keeps out of the plan file (its secrets) come as a
    // JSON object of texts in BREVANE_PLAN_SECRETS, as plan variables.
    if (const char* env = std::getenv("BREVANE_PLAN_SECRETS"); env && *env) {
        auto secrets = nlohmann::json::parse(env, nullptr, false);
        if (!secrets.is_object()) return std::unexpected(std::string("BREVANE_PLAN_SECRETS is not a JSON object"));
        for (auto& [name, value] : secrets.items()) {
            if (!value.is_string()) return std::unexpected("BREVANE_PLAN_SECRETS: " + name + " is not a text");
            auto at = std::find_if(p->variables.begin(), p->variables.end(), [&](auto& v) { return v.first == name; });
            if (at != p->variables.end())
                at->second = value.get<std::string>();
            else
                p->variables.emplace_back(name, value.get<std::string>());
        }
    }
    if (auto findings = plan::check_plan(*p); !findings.empty()) {
        std::string msg = "plan " + set.path + " has " + std::to_string(findings.size()) + " problem(s):";
        for (auto& f : findings) msg += "\n  " + f.location + ": " + f.message;
        return std::unexpected(msg);
    }
    auto st = std::make_unique<State>();
    st->settings = set;
    st->plan = std::make_shared<plan::Plan>(std::move(*p));
    st->run_figures = &run_figures;
    auto th = read_thresholds(st->plan->thresholds);
    if (!th) return std::unexpected("plan: " + th.error());
    st->thresholds = std::move(*th);
    for (auto& t : st->thresholds) {
        if (t.group.empty()) continue;
        bool known = false;
        for (auto& g : st->plan->groups) known = known || g.name == t.group;
        if (!known)
            return std::unexpected("plan: threshold " + nlohmann::json(t.label).dump() + " names no thread group " +
                                   nlohmann::json(t.group).dump());
    }

    const std::string base_dir = std::filesystem::absolute(set.path).parent_path().string();
    if (auto problems = plan::runtime_problems(*st->plan, base_dir); !problems.empty()) {
        std::string msg = "plan " + set.path + " cannot run as written:";
        for (auto& pr : problems) msg += "\n  " + pr;
        return std::unexpected(msg);
    }
    st->ctx->overrides = set.overrides;
    st->ctx->insecure = set.insecure || st->plan->defaults.insecure.value_or(false);
    st->ctx->base_dir = base_dir;
    for (auto& d : st->plan->data_sources) {
        data::SourceSpec spec{d.name,        d.path,      d.format,    d.share,  d.recycle,
                              d.stop_at_eof, d.delimiter, d.no_header, d.columns};
        auto src = data::Source::open(spec, base_dir);
        if (!src) return std::unexpected("plan: data source " + nlohmann::json(d.name).dump() + ": " + src.error());
        st->ctx->sources.push_back(*src);
    }
    State* raw = st.get();
    st->ctx->log = [raw](const std::string& l) { raw->say(l); };
    for (auto& g : st->plan->groups) {
        State::Group grp;
        grp.name = g.name;
        grp.start_after = or_else(g.start_after, Nanos(0));
        grp.graceful_stop = g.load.graceful_stop;
        grp.profile = st->profile_of(g, grp);
        st->token_needed = st->token_needed || uses_account_token(g.steps);
        st->groups.push_back(std::move(grp));
    }
    return std::unique_ptr<PlanRunner>(new PlanRunner(std::move(st)));
}

std::string PlanRunner::name() const {
    if (st_->groups.size() == 1) return st_->groups[0].profile->name();
    return "plan";
}

std::string PlanRunner::target() const {
    const std::string n = st_->plan->name.empty() ? st_->settings.path : st_->plan->name;
    return n + " (" + std::to_string(st_->groups.size()) + " thread group(s))";
}

std::vector<std::string> PlanRunner::urls() const { return plan::plan_targets(*st_->plan); }
bool PlanRunner::needs_account_token() const { return st_->token_needed; }
void PlanRunner::set_account_token(const std::string& token) { st_->ctx->account_token = token; }
void PlanRunner::set_allowed(std::function<bool(const std::string& url)> allowed) {
    st_->settings.allowed = std::move(allowed);
}
const std::vector<Threshold>& PlanRunner::thresholds() const { return st_->thresholds; }

Figures PlanRunner::figures(const metrics::Snapshot& run) const {
    auto snaps = std::make_shared<std::vector<std::pair<std::string, metrics::Snapshot>>>();
    for (auto& g : st_->groups) snaps->push_back({g.name, g.figures ? g.figures->snapshot() : metrics::Snapshot{}});
    auto whole = std::make_shared<metrics::Snapshot>(run);
    return [snaps, whole](const std::string& group) -> const metrics::Snapshot* {
        if (group.empty()) return whole.get();
        for (auto& [n, s] : *snaps)
            if (n == group) return &s;
        return nullptr;
    };
}

std::vector<report::KV> PlanRunner::params() const {
    std::vector<report::KV> rows{{"Plan", st_->plan->name}, {"Thread groups", std::to_string(st_->groups.size())}};
    const auto& pl = *st_->plan;
    for (size_t i = 0; i < pl.groups.size(); ++i) {
        const auto& g = pl.groups[i];
        std::string d = st_->groups[i].profile->name();
        if (g.load.users) d += ", " + std::to_string(*g.load.users) + " users";
        if (g.load.duration) d += ", " + base::format_duration(*g.load.duration);
        if (g.iterations) d += ", " + std::to_string(*g.iterations) + " iteration(s) each";
        if (g.start_after) d += ", after " + base::format_duration(*g.start_after);
        rows.push_back({"Group " + g.name, d});
    }
    if (pl.max_requests) rows.push_back({"Request budget", std::to_string(*pl.max_requests)});
    if (pl.max_duration) rows.push_back({"Time limit", base::format_duration(*pl.max_duration)});
    if (!st_->thresholds.empty()) rows.push_back({"Thresholds", std::to_string(st_->thresholds.size())});
    return rows;
}

scenario::Verdict PlanRunner::run(base::Context& run_ctx, engine::Controller&, const scenario::LogFn& log) {
    auto& st = *st_;
    {
        std::lock_guard lk(st.log_mu);
        st.log = log;
    }
    const auto& pl = *st.plan;
    auto run_shared = run_ctx.shared_from_this();
    st.ctx->stop_test = [&st, run_shared] { st.stop_early("a failing step stopped the test", *run_shared); };
    auto budget = pl.max_requests.value_or(0) > 0 ? std::make_shared<std::atomic<int64_t>>(*pl.max_requests) : nullptr;
    auto user_ids = std::make_shared<std::atomic<int64_t>>(0);
    const auto& d = pl.defaults;
    for (size_t i = 0; i < st.groups.size(); ++i) {
        auto& grp = st.groups[i];
        const auto& g = pl.groups[i];
        const plan::Transport t = g.transport.value_or(plan::Transport{});
        engine::Options o;
        o.timeout = t.timeout ? *t.timeout : d.timeout ? *d.timeout : Nanos(std::chrono::seconds(30));
        o.insecure = st.settings.insecure || t.insecure.value_or(d.insecure.value_or(false));
        o.http2 = t.http2.value_or(d.http2.value_or(false));
        o.rate = g.load.max_rps.value_or(0);
        o.shared_budget = budget;
        o.user_ids = user_ids;
        o.also = st.run_figures;
        o.allowed = st.settings.allowed;
        plan::IterationGate gate;
        if (grp.gate) gate = [p = grp.gate.get()](Clock::time_point now) { return p->take(now); };
        auto made = std::make_shared<std::atomic<int64_t>>(0);
        o.flow = [inner = plan::group_flows(st.plan, i, st.ctx, gate), made](int64_t id) {
            made->fetch_add(1);
            return inner(id);
        };
        grp.figures = std::make_unique<metrics::Aggregator>();
        grp.engine = std::make_unique<engine::Engine>(o, std::vector<httpfile::Request>{}, *grp.figures);
        grp.control = std::make_unique<GroupController>(*grp.engine, made);
    }

    // The whole run's live figures: users and stage gathered from the groups,
    // the time limit, and the rules that may stop the run.
    auto watch_stop = base::Context::make();
    const auto started = Clock::now();
    std::thread watcher([&] {
        auto last_rules = Clock::now();
        while (!watch_stop->wait_for(std::chrono::milliseconds(100))) {
            int64_t users = 0;
            std::string stage;
            for (auto& g : st.groups) {
                if (!g.started->load()) continue;
                users += g.engine->active_users();
                const std::string s = g.control->stage();
                if (s.empty()) continue;
                stage += (stage.empty() ? "" : " | ") + (st.groups.size() > 1 ? g.name + ": " : std::string()) + s;
            }
            st.run_figures->set_active_users(users);
            st.run_figures->set_stage(stage);
            const auto elapsed = Clock::now() - started;
            if (pl.max_duration && elapsed >= *pl.max_duration) {
                st.say("plan: time limit of " + base::format_duration(*pl.max_duration) + " reached");
                st.stop_early("the plan's time limit", run_ctx);
            }
            if (Clock::now() - last_rules >= std::chrono::seconds(1)) {
                last_rules = Clock::now();
                bool any = false;
                for (auto& r : st.thresholds) any = any || r.abort_on_fail;
                if (any) {
                    if (auto rule = failing_abort_rule(st.thresholds, figures(st.run_figures->snapshot()), elapsed)) {
                        st.say("threshold " + *rule + " failed: stopping the run");
                        st.stop_early("threshold " + *rule + " failed", run_ctx);
                    }
                }
            }
        }
    });

    std::vector<std::thread> drivers;
    for (auto& grp : st.groups) {
        drivers.emplace_back([&, g = &grp] {
            auto group_ctx = run_ctx.child();
            if (g->start_after.count() > 0 && group_ctx->wait_for(g->start_after)) {
                g->verdict = {g->profile->name(), "did not start: the run ended first", {}};
                return;
            }
            g->engine->start(group_ctx);
            g->started->store(true);
            g->verdict = g->profile->run(*group_ctx, *g->control, [&st](const std::string& l) { st.say(l); });
            g->control->set_target_users(0);
            if (g->graceful_stop) {
                // Users finish what they are doing, for at most the grace time.
                const auto until = Clock::now() + *g->graceful_stop;
                while (Clock::now() < until && g->engine->active_users() > 0 && !group_ctx->cancelled())
                    group_ctx->wait_for(std::chrono::milliseconds(20));
                group_ctx->cancel();
            }
            g->engine->stop();
            scenario::count_drained_requests(g->verdict, g->engine->snapshot());
            group_ctx->cancel();
        });
    }
    for (auto& t : drivers) t.join();
    watch_stop->cancel();
    watcher.join();

    scenario::Verdict v;
    if (st.groups.size() == 1) {
        v = st.groups[0].verdict;
    } else {
        v.scenario = "plan";
        for (auto& g : st.groups) {
            v.summary += (v.summary.empty() ? "" : "; ") + g.name + ": " + g.verdict.summary;
            for (auto& [k, val] : g.verdict.fields) v.fields[g.name + " · " + k] = val;
        }
    }
    if (auto why = st.stop_reason(); !why.empty()) {
        v.summary += (v.summary.empty() ? "" : "; ") + std::string("stopped early: ") + why;
        v.fields["Stopped early"] = why;
    }
    return v;
}

}  // namespace brevane_meter::cmd
