#include "plan/flow.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include "base/pattern.hpp"

#include "expr/expr.hpp"
#include "plan/http_step.hpp"
#include "plan/template.hpp"
#include "plan/ws_client.hpp"
#include "script/script.hpp"

namespace brevane_meter::plan {

namespace {

using namespace std::chrono_literals;
using VarMap = std::map<std::string, std::string, std::less<>>;
using engine::Action;

// A while loop without maxIterations stops after this many rounds.
constexpr int64_t kDefaultLoopCap = 1000;
// Steps walked in one call without an action before the user yields to its worker.
constexpr int kWorkPerCall = 10000;
// How often a user looks at a WebSocket operation it waits for.
constexpr auto kWsPoll = 2ms;
// Waits of WebSocket steps that set none.
constexpr auto kWsConnectTimeout = 10s;
constexpr auto kWsExpectTimeout = 10s;
constexpr auto kWsSendTimeout = 10s;
constexpr auto kWsCloseTimeout = 5s;

enum class Kind { Http, Think, Loop, If, Transaction, Parallel, Ws, Skip };
enum class OnError { Continue, StopIteration, StopVu, StopTest };

struct Once {
    std::atomic<bool> problem{false}, failure{false}, cap{false}, render{false}, script{false};
};

bool first_time(std::atomic<bool>& flag) { return !flag.exchange(true); }

// A ws step settled once: its texts split for rendering, its pattern compiled.
struct WsPlan {
    std::string action, conn_id;
    Template url, payload, match;
    std::vector<std::pair<Template, Template>> headers;
    bool binary = false;
    std::shared_ptr<const base::Pattern> pattern;
    std::chrono::nanoseconds timeout{0};
};

struct Node {
    Kind kind = Kind::Skip;
    const Step* step = nullptr;
    std::string label;
    std::shared_ptr<Once> once = std::make_shared<Once>();
    std::vector<Node> children;       // loop, transaction, if (true branch); parallel: the steps after the batch
    std::vector<Node> else_children;  // if
    std::vector<Node> together;       // parallel: http steps sent in one batch
    std::shared_ptr<HttpStepPlan> http;
    std::shared_ptr<WsPlan> ws;
    std::optional<std::string> problem;  // expression or pattern that does not compile
    // loop and if
    bool is_while = false;
    expr::Expr cond;
    int64_t count = 1, cap = kDefaultLoopCap;
    bool default_cap = false;
};

struct Compiler {
    const Plan& plan;
    const ThreadGroup& group;
    const std::string& base_dir;
    std::vector<std::string>* problems;

    void note(const std::string& where, const std::string& what) {
        if (problems) problems->push_back(where + ": " + what);
    }

    std::vector<Node> list(const std::vector<Step>& steps, const std::string& prefix) {
        std::vector<Node> out;
        for (size_t j = 0; j < steps.size(); ++j) {
            if (steps[j].enabled == false) continue;
            out.push_back(node(steps[j], prefix + "[" + std::to_string(j) + "]"));
        }
        return out;
    }

    std::optional<expr::Expr> condition(const std::string& source, Node& n, const std::string& where) {
        if (httpfile::trim(source).empty()) return expr::Expr{};
        auto e = expr::compile(source);
        if (e) return *e;
        n.problem = e.error();
        note(where, e.error());
        return std::nullopt;
    }

    Node node(const Step& s, const std::string& at) {
        Node n;
        n.step = &s;
        n.label = httpfile::trim(s.name).empty() ? at : s.name;
        if (s.type == "http") {
            n.kind = Kind::Http;
            n.http = std::make_shared<HttpStepPlan>(HttpStepPlan::compile(s, plan, group, base_dir));
            if (n.http->problem) note(at, *n.http->problem);
        } else if (s.type == "think") {
            n.kind = Kind::Think;
        } else if (s.type == "loop") {
            n.kind = Kind::Loop;
            const Loop l = s.loop.value_or(Loop{});
            if (l.max_iterations && *l.max_iterations > 0)
                n.cap = *l.max_iterations;
            else
                n.default_cap = true;
            if (l.while_expr) {
                n.is_while = true;
                if (auto c = condition(*l.while_expr, n, at + ".loop.while")) n.cond = *c;
            } else {
                n.count = l.count.value_or(1);
                if (!n.default_cap) n.count = std::min(n.count, n.cap);
            }
            n.children = list(s.steps, at + ".steps");
        } else if (s.type == "if") {
            n.kind = Kind::If;
            static const If no_if;
            const If& i = s.if_ ? *s.if_ : no_if;  // nodes point into the plan, never into a copy
            if (auto c = condition(i.expression, n, at + ".if.expression")) n.cond = *c;
            n.children = list(s.steps, at + ".steps");
            n.else_children = list(i.else_steps, at + ".if.else");
        } else if (s.type == "transaction") {
            n.kind = Kind::Transaction;
            n.children = list(s.steps, at + ".steps");
        } else if (s.type == "parallel") {
            n.kind = Kind::Parallel;
            for (Node& c : list(s.steps, at + ".steps"))
                (c.kind == Kind::Http ? n.together : n.children).push_back(std::move(c));
        } else if (s.type == "ws") {
            n.kind = Kind::Ws;
            static const WebSocket no_ws;
            const WebSocket& w = s.ws ? *s.ws : no_ws;
            auto p = std::make_shared<WsPlan>();
            p->action = w.action;
            p->conn_id = w.conn_id;
            p->url = Template(w.url);
            p->payload = Template(w.payload);
            p->match = Template(w.match);
            for (auto& h : w.headers) p->headers.emplace_back(Template(h.name), Template(h.value));
            p->binary = w.binary.value_or(false);
            p->timeout = w.timeout.value_or(0ns);
            if (w.action == "expect" && w.regex.value_or(false)) {
                if (auto re = base::compile_pattern(w.match)) {
                    p->pattern = *re;
                } else {
                    n.problem = "invalid pattern " + nlohmann::json(w.match).dump() + ": " + re.error();
                    note(at + ".ws.match", *n.problem);
                }
            }
            n.ws = std::move(p);
        }
        if ((!s.pre_script.empty() || !s.post_script.empty()) && n.kind != Kind::Http)
            note(at, "scripts run only around http steps");
        return n;
    }
};

bool acts(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
        if (n.kind == Kind::Http || n.kind == Kind::Think || n.kind == Kind::Ws) return true;
        if (acts(n.children) || acts(n.else_children) || acts(n.together)) return true;
    }
    return false;
}

struct Program {
    std::shared_ptr<const Plan> plan;
    const ThreadGroup* group = nullptr;
    std::shared_ptr<RunContext> ctx;
    IterationGate gate;
    std::vector<Node> steps;
    bool acts = false;
    VarMap base;
    std::vector<size_t> sources;  // indices into ctx->sources that feed this group
    OnError on_error = OnError::Continue;
    int64_t iterations = 0;
    mutable std::atomic<bool> idle_logged{false};
    std::vector<std::unique_ptr<std::atomic<bool>>> source_logged;

    void log(const std::string& line) const {
        if (ctx && ctx->log) ctx->log(line);
    }
};

bool feeds(const DataSource& d, const std::string& group) {
    if (!d.groups.is_array() || d.groups.empty()) return true;
    for (auto& g : d.groups)
        if (g.is_string() && g.get<std::string>() == group) return true;
    return false;
}

struct Frame {
    const std::vector<Node>* list;
    size_t pos = 0;
    const Node* loop = nullptr;
    int64_t round = 0;
};

class User final : public engine::UserFlow {
  public:
    User(std::shared_ptr<const Program> p, int64_t id)
        : prog_(std::move(p)),
          id_(id),
          vu_text_(std::to_string(id)),
          rng_(std::random_device{}() ^ static_cast<uint64_t>(id)) {
        lookup_ = [this](std::string_view name) { return find(name); };
        expr_lookup_ = [this](std::string_view name) -> std::optional<std::string> {
            auto v = find(name);
            if (!v) return std::nullopt;
            return std::string(*v);
        };
        setter_ = [this](const std::string& k, std::string v) { set_[k] = std::move(v); };
    }

    ~User() override {
        for (auto& [id, c] : ws_) c->close();
    }

    Action next(engine::FlowClock::time_point now) override {
        const Program& p = *prog_;
        for (int work = 0;; ++work) {
            if (ended_) return {};
            if (failed_) {
                failed_ = false;
                if (auto a = on_error()) return std::move(*a);
                continue;
            }
            if (ws_wait_) {
                if (auto a = poll_ws(now)) return std::move(*a);
                continue;
            }
            if (work > kWorkPerCall) return sleep_until(now + 1ms);
            if (!in_iteration_) {
                if (!p.acts) {
                    if (first_time(p.idle_logged))
                        prog_->log("thread group " + p.group->name + " has no steps that send or wait; its users end");
                    return end();
                }
                if (p.iterations > 0 && iteration_ + 1 >= p.iterations) return end();
                if (p.gate) {
                    const auto wait = p.gate(now);
                    if (wait.count() > 0) return sleep_until(now + wait);
                }
                if (!start_iteration()) return end();
                continue;
            }
            if (stack_.empty()) {
                in_iteration_ = false;
                continue;
            }
            Frame& f = stack_.back();
            if (f.pos >= f.list->size()) {
                if (f.loop && loop_goes_on(*f.loop, ++f.round)) {
                    f.pos = 0;
                    continue;
                }
                stack_.pop_back();
                continue;
            }
            const Node& n = (*f.list)[f.pos++];
            switch (n.kind) {
                case Kind::Http: {
                    const Node* one[] = {&n};
                    if (auto a = send(one)) return std::move(*a);
                    break;
                }
                case Kind::Parallel: {
                    if (!n.children.empty()) stack_.push_back({&n.children});
                    std::vector<const Node*> batch;
                    for (const Node& c : n.together) batch.push_back(&c);
                    if (auto a = send(batch)) return std::move(*a);
                    break;
                }
                case Kind::Think: {
                    const auto d = think_time(n);
                    if (d.count() > 0) return sleep_until(now + d);
                    break;
                }
                case Kind::Loop:
                    if (loop_goes_on(n, 0)) stack_.push_back({&n.children, 0, &n, 0});
                    break;
                case Kind::If:
                    if (holds(n))
                        stack_.push_back({&n.children});
                    else
                        stack_.push_back({&n.else_children});
                    break;
                case Kind::Transaction: stack_.push_back({&n.children}); break;
                case Kind::Ws: start_ws(n, now); break;
                case Kind::Skip: break;
            }
        }
    }

    bool on_response(size_t index, const engine::StepResponse& r) override {
        if (index >= sent_.size() || !sent_[index]) return r.transport_error || r.status >= 400;
        const Node& n = *sent_[index];
        auto why = n.http->judge(r, lookup_, setter_);
        if (!n.step->post_script.empty()) {
            const script::Response resp{r.status, r.head, r.body, static_cast<double>(r.latency_ns) / 1e6, r.bytes};
            if (auto bad = run_script(n.step->post_script, &resp)) {
                if (first_time(n.once->script)) prog_->log("step " + n.label + " post-script: " + *bad);
                if (!why) why = *bad;
            }
        }
        if (why) {
            failed_ = true;
            if (first_time(n.once->failure)) prog_->log("step " + n.label + " failed: " + *why);
        }
        return why.has_value();
    }

  private:
    std::optional<std::string_view> find(std::string_view name) const {
        if (auto it = set_.find(name); it != set_.end()) return std::string_view(it->second);
        if (auto it = row_.find(name); it != row_.end()) return std::string_view(it->second);
        if (auto it = prog_->base.find(name); it != prog_->base.end()) return std::string_view(it->second);
        if (name == "vu") return std::string_view(vu_text_);
        if (name == "iteration") return std::string_view(iteration_text_);
        if (name == "group") return std::string_view(prog_->group->name);
        return std::nullopt;
    }

    // Runs a step's script over a copy of the user's variables and keeps what it
    // changed as values set during the run. Why the step fails, or nullopt.
    std::optional<std::string> run_script(const std::string& source, const script::Response* response) {
        thread_local std::unique_ptr<script::Host> host;
        if (!host) host = std::make_unique<script::Host>();
        httpfile::Vars vars;
        for (auto& [k, v] : prog_->base) vars[k] = v;
        for (auto& [k, v] : row_) vars[k] = v;
        for (auto& [k, v] : set_) vars[k] = v;
        const httpfile::Vars before = vars;
        script::Env env{
            vars, id_, iteration_, prog_->group->name, response, [this](const std::string& l) { prog_->log(l); }, {}};
        auto ran = host->run(source, env);
        for (auto& [k, v] : vars)
            if (auto it = before.find(k); it == before.end() || it->second != v) set_[k] = v;
        for (auto& [k, v] : before)
            if (!vars.contains(k)) set_.erase(k);
        if (!ran) return ran.error();
        for (auto& [name, passed] : env.tests)
            if (!passed) return "test failed: " + name;
        return std::nullopt;
    }

    void fail_step(const Node& n, const std::string& why) {
        failed_ = true;
        if (first_time(n.once->failure)) prog_->log("step " + n.label + " failed: " + why);
    }

    // Starts a ws step; what it waits for is looked at by poll_ws.
    void start_ws(const Node& n, engine::FlowClock::time_point now) {
        const WsPlan& w = *n.ws;
        if (n.problem) {
            failed_ = true;
            if (first_time(n.once->problem)) prog_->log("step " + n.label + " cannot run: " + *n.problem);
            return;
        }
        auto it = ws_.find(w.conn_id);
        auto wait = [&](WsWait::Op op, std::chrono::nanoseconds limit, std::shared_ptr<WsConnection> c) {
            ws_wait_ = WsWait{&n, op, now + limit, std::move(c), 0, {}};
        };
        if (w.action == "connect") {
            if (it != ws_.end()) {
                it->second->close();
                ws_.erase(it);
            }
            std::string url = w.url.render(lookup_);
            std::vector<std::pair<std::string, std::string>> headers;
            for (auto& [k, v] : w.headers) headers.emplace_back(k.render(lookup_), v.render(lookup_));
            static const std::string bad("\r\n\0", 3);
            bool unsafe = url.find_first_of(bad) != std::string::npos;
            for (auto& [k, v] : headers)
                unsafe =
                    unsafe || k.find_first_of(bad) != std::string::npos || v.find_first_of(bad) != std::string::npos;
            if (unsafe)
                return fail_step(n, "a handshake header or the URL holds a line break or NUL after substitution");
            const auto limit = w.timeout.count() > 0 ? w.timeout : std::chrono::nanoseconds(kWsConnectTimeout);
            auto c = WsConnection::open(url, headers, prog_->ctx->insecure, limit);
            ws_[w.conn_id] = c;
            wait(WsWait::Op::Connect, limit + 1s, std::move(c));
            return;
        }
        if (it == ws_.end()) {
            if (w.action == "close") return;
            return fail_step(
                n, "no WebSocket connection" + (w.conn_id.empty() ? std::string() : " " + w.conn_id) + " is open");
        }
        auto c = it->second;
        if (w.action == "send") {
            c->send(w.payload.render(lookup_), w.binary);
            wait(WsWait::Op::Send, kWsSendTimeout, c);
            ws_wait_->sent_target = c->queued();
        } else if (w.action == "expect") {
            wait(WsWait::Op::Expect, w.timeout.count() > 0 ? w.timeout : std::chrono::nanoseconds(kWsExpectTimeout), c);
            ws_wait_->match = w.pattern ? std::string() : w.match.render(lookup_);
        } else if (w.action == "close") {
            c->close();
            ws_.erase(it);
            wait(WsWait::Op::Close, kWsCloseTimeout, c);
        } else {
            fail_step(n, "unknown WebSocket action " + nlohmann::json(w.action).dump());
        }
    }

    // The action while a ws step is still waiting, or nullopt once it is done.
    std::optional<Action> poll_ws(engine::FlowClock::time_point now) {
        WsWait& w = *ws_wait_;
        const Node& n = *w.node;
        const auto state = w.conn->state();
        const bool gone = state == WsConnection::State::Failed || state == WsConnection::State::Closed;
        std::optional<std::string> failure;
        bool done = false;
        switch (w.op) {
            case WsWait::Op::Connect:
                done = state == WsConnection::State::Open;
                if (gone)
                    failure = w.conn->error().empty() ? "the connection closed" : w.conn->error();
                else if (!done && now >= w.deadline)
                    failure = "connecting timed out";
                break;
            case WsWait::Op::Send:
                done = w.conn->sent() >= w.sent_target;
                if (!done && gone)
                    failure = w.conn->error().empty() ? "the connection closed" : w.conn->error();
                else if (!done && now >= w.deadline)
                    failure = "sending timed out";
                break;
            case WsWait::Op::Expect: {
                const WsPlan& p = *n.ws;
                done = w.conn
                           ->take([&](const std::string& m) {
                               return p.pattern ? base::pattern_found(*p.pattern, m)
                                                : m.find(w.match) != std::string::npos;
                           })
                           .has_value();
                if (!done && gone)
                    failure = "the connection closed before a matching message came";
                else if (!done && now >= w.deadline)
                    failure = "no matching message came in time";
                break;
            }
            case WsWait::Op::Close: done = gone || now >= w.deadline; break;
        }
        if (!done && !failure) return sleep_until(std::min(now + kWsPoll, w.deadline));
        if (failure) fail_step(n, *failure);
        ws_wait_.reset();
        return std::nullopt;
    }

    Action end() {
        ended_ = true;
        for (auto& [id, c] : ws_) c->close();  // an ended user stays in the engine until the run ends
        ws_.clear();
        return {};
    }

    static Action sleep_until(engine::FlowClock::time_point t) {
        Action a;
        a.kind = Action::Kind::Sleep;
        a.wake = t;
        return a;
    }

    // Takes the next row of every source; false when the user must end.
    bool start_iteration() {
        const Program& p = *prog_;
        row_.clear();
        for (size_t k : p.sources) {
            const auto& src = p.ctx->sources[k];
            if (!src) continue;
            auto row = src->next(id_);
            if (!row) {
                const DataSource& spec = p.plan->data_sources[k];
                if (spec.stop_at_eof && spec.share != "thread") {
                    if (first_time(*p.source_logged[k]))
                        p.log("data source " + spec.name + " is used up; the run stops");
                    if (p.ctx->stop_test) p.ctx->stop_test();
                    return false;
                }
                if (spec.stop_at_eof || spec.share == "once") return false;
                continue;
            }
            for (auto& [col, val] : *row) {
                row_[col] = val;
                row_[src->name() + "." + col] = val;
            }
        }
        ++iteration_;
        iteration_text_ = std::to_string(iteration_);
        stack_.clear();
        stack_.push_back({&p.steps});
        in_iteration_ = true;
        return true;
    }

    // Carries out the group's onError after a failed step; an action when the user stops.
    std::optional<Action> on_error() {
        switch (prog_->on_error) {
            case OnError::Continue: return std::nullopt;
            case OnError::StopIteration:
                stack_.clear();
                in_iteration_ = false;
                return std::nullopt;
            case OnError::StopVu: return end();
            case OnError::StopTest:
                if (prog_->ctx->stop_test) prog_->ctx->stop_test();
                return end();
        }
        return std::nullopt;
    }

    // Renders and hands out the batch; nullopt when nothing of it could be sent.
    std::optional<Action> send(std::span<const Node* const> nodes) {
        if (reqs_.size() < nodes.size()) reqs_.resize(nodes.size());
        sent_.assign(nodes.size(), nullptr);
        Action a;
        a.kind = Action::Kind::Send;
        size_t k = 0;
        for (const Node* n : nodes) {
            if (n->http->problem) {
                failed_ = true;
                if (first_time(n->once->problem)) prog_->log("step " + n->label + " cannot run: " + *n->http->problem);
                continue;
            }
            if (!n->step->pre_script.empty()) {
                if (auto bad = run_script(n->step->pre_script, nullptr)) {
                    failed_ = true;
                    if (first_time(n->once->script)) prog_->log("step " + n->label + " pre-script: " + *bad);
                    continue;
                }
            }
            if (auto bad = n->http->render(reqs_[k], lookup_, prog_->ctx->account_token)) {
                failed_ = true;
                if (first_time(n->once->render)) prog_->log("step " + n->label + " not sent: " + *bad);
                continue;
            }
            sent_[k] = n;
            a.requests.push_back(&reqs_[k]);
            ++k;
        }
        sent_.resize(k);
        if (a.requests.empty()) return std::nullopt;
        return a;
    }

    std::chrono::nanoseconds think_time(const Node& n) {
        static const Think no_think;
        const Think& t = n.step->think ? *n.step->think : no_think;
        auto ns = [](const Duration& d) { return static_cast<double>(d.value_or(0ns).count()); };
        double d = 0;
        if (t.kind == "uniform") {
            double lo = ns(t.min), hi = ns(t.max);
            if (hi < lo) std::swap(lo, hi);
            d = std::uniform_real_distribution<double>(lo, hi)(rng_);
        } else if (t.kind == "gaussian") {
            const double sd = std::max(0.0, ns(t.std_dev));
            d = sd > 0 ? std::normal_distribution<double>(ns(t.mean), sd)(rng_) : ns(t.mean);
        } else {
            d = ns(t.duration);
        }
        return std::chrono::nanoseconds(static_cast<int64_t>(std::max(0.0, d)));
    }

    bool holds(const Node& n) {
        if (n.problem) {
            if (first_time(n.once->problem)) prog_->log("step " + n.label + ": " + *n.problem + "; taken as false");
            return false;
        }
        return n.cond.truthy(expr_lookup_);
    }

    bool loop_goes_on(const Node& n, int64_t round) {
        if (!n.is_while) return round < n.count;
        if (!holds(n)) return false;
        if (round < n.cap) return true;
        if (n.default_cap && first_time(n.once->cap))
            prog_->log("loop " + n.label + " stopped after " + std::to_string(n.cap) +
                       " rounds (no maxIterations set)");
        return false;
    }

    std::shared_ptr<const Program> prog_;
    int64_t id_;
    std::string vu_text_, iteration_text_;
    int64_t iteration_ = -1;
    VarMap row_, set_;
    std::vector<Frame> stack_;
    bool in_iteration_ = false, failed_ = false, ended_ = false;
    std::vector<engine::StepRequest> reqs_;
    std::vector<const Node*> sent_;
    std::mt19937_64 rng_;
    Lookup lookup_;
    expr::Lookup expr_lookup_;
    std::function<void(const std::string&, std::string)> setter_;
    struct WsWait {
        enum class Op { Connect, Send, Expect, Close };
        const Node* node;
        Op op;
        engine::FlowClock::time_point deadline;
        std::shared_ptr<WsConnection> conn;
        uint64_t sent_target = 0;
        std::string match;
    };
    std::map<std::string, std::shared_ptr<WsConnection>> ws_;  // by connId; "" is the implicit one
    std::optional<WsWait> ws_wait_;
};

OnError read_on_error(const std::string& s) {
    if (s == "stopIteration") return OnError::StopIteration;
    if (s == "stopVU") return OnError::StopVu;
    if (s == "stopTest") return OnError::StopTest;
    return OnError::Continue;
}

std::shared_ptr<Program> build(std::shared_ptr<const Plan> plan, size_t group, std::shared_ptr<RunContext> ctx,
                               IterationGate gate, std::vector<std::string>* problems) {
    auto p = std::make_shared<Program>();
    p->plan = plan;
    p->group = &plan->groups.at(group);
    p->ctx = ctx ? std::move(ctx) : std::make_shared<RunContext>();
    p->gate = std::move(gate);
    Compiler c{*plan, *p->group, p->ctx->base_dir, problems};
    p->steps = c.list(p->group->steps, "groups[" + std::to_string(group) + "].steps");
    p->acts = acts(p->steps);
    for (auto& [k, v] : plan->variables) p->base[k] = v;
    for (auto& [k, v] : p->group->variables) p->base[k] = v;
    for (auto& [k, v] : p->ctx->overrides) p->base[k] = v;
    for (size_t k = 0; k < plan->data_sources.size(); ++k) {
        p->source_logged.push_back(std::make_unique<std::atomic<bool>>(false));
        if (k < p->ctx->sources.size() && feeds(plan->data_sources[k], p->group->name)) p->sources.push_back(k);
    }
    p->on_error = read_on_error(p->group->on_error);
    p->iterations = std::max<int64_t>(0, p->group->iterations.value_or(0));
    return p;
}

}  // namespace

engine::FlowFactory group_flows(std::shared_ptr<const Plan> plan, size_t group, std::shared_ptr<RunContext> ctx,
                                IterationGate gate) {
    std::shared_ptr<const Program> prog = build(std::move(plan), group, std::move(ctx), std::move(gate), nullptr);
    return
        [prog](int64_t user_id) -> std::unique_ptr<engine::UserFlow> { return std::make_unique<User>(prog, user_id); };
}

std::vector<std::string> runtime_problems(const Plan& plan, const std::string& base_dir) {
    std::vector<std::string> out;
    auto shared = std::make_shared<const Plan>(plan);
    auto ctx = std::make_shared<RunContext>();
    ctx->base_dir = base_dir;
    for (size_t g = 0; g < shared->groups.size(); ++g) build(shared, g, ctx, {}, &out);
    return out;
}

}  // namespace brevane_meter::plan
