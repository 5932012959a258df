#pragma once
// HTTP load from a pool of virtual users. Each worker thread runs one libcurl
// multi loop over its share of the users; a user is a small state machine
// (idle, waiting for a token, in flight, ended). A manager thread follows the
// scenario's target every 50 ms.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/controller.hpp"
#include "engine/flow.hpp"
#include "httpfile/request.hpp"

struct curl_slist;

namespace brevane_meter::engine {

// Which HTTP path carries a run. The built-in one takes what most runs are
// (HTTP/1.1 over TCP or TLS, keep-alive, a fixed list of requests, no proxy)
// at a fraction of libcurl's cost per request; libcurl takes everything else.
enum class Path { Auto, Curl, Builtin };

struct Options {
    int64_t max_requests = 0;
    double rate = 0;
    std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
    bool insecure = false;
    bool http2 = false;
    int threads = 0;  // 0: one per core this process may run on
    // Users that decide their own steps; when set, the request list is unused.
    FlowFactory flow = {};
    // Shared between engines that run side by side (a plan's thread groups):
    // one request budget for the whole run, and one numbering of the users.
    std::shared_ptr<std::atomic<int64_t>> shared_budget = {};
    std::shared_ptr<std::atomic<int64_t>> user_ids = {};
    // Every outcome is recorded here too (the figures of one group).
    metrics::Aggregator* also = nullptr;
    Path path = Path::Auto;  // Builtin is taken only when the run allows it
    // When set, a request or a redirect hop goes only to a URL this allows;
    // any other is not sent and counts as failed (target verification).
    std::function<bool(const std::string& url)> allowed = {};
};

struct FastPlan;
struct FastPlanDeleter {
    void operator()(FastPlan* p) const;
};

// The cores this process may run on (its CPU affinity), at least 1.
int usable_cores();

// Why the text cannot be a target (an http or https URL with a host); empty when it can.
std::string url_problem(const std::string& url);

class Engine final : public Controller {
  public:
    Engine(Options opts, std::vector<httpfile::Request> reqs, metrics::Aggregator& agg);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void start(std::shared_ptr<base::Context> run_ctx);
    void stop();

    int64_t active_users() const override;
    void add_capacity_point(const metrics::CapacityPoint& p) override { agg_.add_capacity_point(p); }
    std::shared_ptr<base::Context> done() const override { return done_; }
    int64_t elapsed_seconds() const override { return agg_.elapsed_seconds(); }
    void set_stage(const std::string& s) override { agg_.set_stage(s); }
    void set_target_users(int64_t n) override { target_.store(n < 0 ? 0 : n); }
    metrics::Snapshot snapshot() const override { return agg_.snapshot(); }
    metrics::WindowResult window_stats(int64_t first) const override { return agg_.window_stats(first); }
    bool load_pending() const override { return !began_.load() && target_.load() > 0; }

    // The path this run's requests go by, and why the built-in one was not taken.
    Path path() const { return fast_ ? Path::Builtin : Path::Curl; }
    const std::string& builtin_refused() const { return builtin_refused_; }

    struct Loop;
    struct Worker;
    struct FastLoop;

  private:
    void manage();
    void signal_done() { done_->cancel(); }

    Options opts_;
    std::vector<httpfile::Request> reqs_;
    std::vector<curl_slist*> header_lists_;
    std::vector<bool> own_accept_encoding_;
    metrics::Aggregator& agg_;
    std::atomic<uint64_t> idx_{0};
    std::shared_ptr<std::atomic<int64_t>> remaining_;
    std::shared_ptr<std::atomic<int64_t>> user_ids_;
    bool budget_on_ = false;
    std::shared_ptr<base::Context> done_;
    std::atomic<int64_t> target_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> began_{false};  // the first users were handed out
    std::atomic<bool> manager_ended_{false};
    std::shared_ptr<base::Context> ctx_;
    std::unique_ptr<class TokenBucket> limiter_;
    std::unique_ptr<class RateSchedule> schedule_;
    std::vector<std::unique_ptr<Loop>> workers_;
    bool fast_ = false;
    std::unique_ptr<FastPlan, FastPlanDeleter> fast_plan_;
    std::string builtin_refused_;
    std::thread manager_;
    bool started_ = false;
    bool stopped_ = false;
    std::string http_proxy_;  // upper-case HTTP_PROXY, which libcurl itself ignores
    // The proxy environment, read once: libcurl would look it up on every request.
    bool no_env_proxy_ = false;
    std::string no_proxy_;
};

}  // namespace brevane_meter::engine
