#include "engine.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "token_bucket.hpp"

namespace brevane_meter::engine {

using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kSampleLimit = 4096;

std::once_flag curl_once;

bool has_header(const httpfile::Request& r, const char* name) {
  for (auto& h : r.headers)
    if (strcasecmp(h.key.c_str(), name) == 0) return true;
  return false;
}
}  // namespace

struct VirtualUser {
  enum class State { Idle, InFlight, Ended };
  State state = State::Idle;
  bool stopping = false;
  CURL* easy = nullptr;
  uint64_t seq = 0;
  Clock::time_point started;
  Clock::time_point headers_done;
  bool got_headers = false;
  int64_t bytes = 0;
  std::string sample;
  std::string head;  // header lines of the latest response, for checks
  size_t req = 0;
  bool want_head = false;  // kept only when a check will read it
  char errbuf[CURL_ERROR_SIZE];
};

struct Engine::Worker {
  Engine& eng;
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<VirtualUser>> users;
  std::atomic<int64_t> want{0};
  std::atomic<int64_t> alive{0};
  std::thread thread;

  explicit Worker(Engine& e) : eng(e) {
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 10000L);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }
  ~Worker() {
    for (auto& u : users)
      if (u->easy) {
        if (u->state == VirtualUser::State::InFlight) curl_multi_remove_handle(multi, u->easy);
        curl_easy_cleanup(u->easy);
      }
    curl_multi_cleanup(multi);
  }

  static size_t on_body(char* data, size_t size, size_t n, void* p) {
    auto* u = static_cast<VirtualUser*>(p);
    const size_t len = size * n;
    u->bytes += static_cast<int64_t>(len);
    if (u->sample.size() < kSampleLimit) u->sample.append(data, std::min(len, kSampleLimit - u->sample.size()));
    return len;
  }
  static size_t on_header(char* data, size_t size, size_t n, void* p) {
    auto* u = static_cast<VirtualUser*>(p);
    const size_t len = size * n;
    if (u->want_head) {
      if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) u->head.clear();
      if (len > 2) u->head.append(data, len);
    }
    if (len == 2 && data[0] == '\r' && data[1] == '\n') {
      // The last blank header line seen is the end of the final response's head.
      u->headers_done = Clock::now();
      u->got_headers = true;
      u->bytes = 0;  // a body seen before a redirect is not the answer's
      u->sample.clear();
    } else if (len == 1 && data[0] == '\n') {
      u->headers_done = Clock::now();
      u->got_headers = true;
      u->bytes = 0;
      u->sample.clear();
    }
    return len;
  }

  void record_failure(VirtualUser& u, bool timeout, Clock::time_point now) {
    metrics::Result r;
    r.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - u.started).count();
    r.err = true;
    r.timeout = timeout;
    eng.agg_.dec_in_flight();
    eng.agg_.record(r);
  }

  // Sends one request for the user; false when the user ends.
  bool launch(VirtualUser& u) {
    const auto& reqs = eng.reqs_;
    size_t i = 0;
    if (reqs.size() > 1) {
      i = eng.opts_.sequence_per_user ? (u.seq++ % reqs.size())
                                      : (eng.idx_.fetch_add(1, std::memory_order_relaxed) % reqs.size());
    }
    const auto& req = reqs[i];
    u.req = i;
    u.want_head = static_cast<bool>(req.check);
    u.head.clear();
    if (eng.opts_.timeout.count() <= 0) {
      metrics::Result r;
      r.err = true;
      r.timeout = true;
      eng.agg_.record(r);
      return true;
    }
    if (!u.easy) u.easy = curl_easy_init();
    CURL* e = u.easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &u);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, u.errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &u);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &u);
    const long ms = static_cast<long>(std::max<int64_t>(1, eng.opts_.timeout.count() / 1'000'000));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Credentials stay with the host they were meant for.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     eng.opts_.http2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1));
    if (eng.opts_.insecure) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!eng.own_accept_encoding_[i]) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (!eng.http_proxy_.empty() && req.url.rfind("http://", 0) == 0)
      curl_easy_setopt(e, CURLOPT_PROXY, eng.http_proxy_.c_str());
    if (eng.header_lists_[i]) curl_easy_setopt(e, CURLOPT_HTTPHEADER, eng.header_lists_[i]);
    if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET" || !req.body.empty()) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (!req.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    u.bytes = 0;
    u.sample.clear();
    u.got_headers = false;
    u.errbuf[0] = 0;
    eng.agg_.inc_in_flight();
    u.started = Clock::now();
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      record_failure(u, false, Clock::now());
      return true;
    }
    u.state = VirtualUser::State::InFlight;
    return true;
  }

  void finish(CURL* e, CURLcode code) {
    VirtualUser* u = nullptr;
    curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char**>(&u));
    curl_multi_remove_handle(multi, e);
    const auto now = Clock::now();
    u->state = VirtualUser::State::Idle;
    if (code != CURLE_OK) {
      record_failure(*u, code == CURLE_OPERATION_TIMEDOUT, now);
      return;
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    metrics::Result r;
    const auto head = u->got_headers ? u->headers_done : now;
    r.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(head - u->started).count();
    r.status = static_cast<int>(status);
    r.err = status >= 400;
    r.bytes = u->bytes;
    if (const auto& check = eng.reqs_[u->req].check; check && !r.err)
      r.err = !check(httpfile::ResponseView{r.status, u->head, u->sample, r.latency_ns, r.bytes});
    r.body_sample = std::move(u->sample);
    u->sample = {};
    eng.agg_.dec_in_flight();
    eng.agg_.record(r);
  }

  void run() {
    auto& ctx = *eng.ctx_;
    for (;;) {
      const bool cancelled = ctx.cancelled();
      if (cancelled) {
        // Cut short by the run's end: failures, never time-outs.
        const auto now = Clock::now();
        for (auto& u : users)
          if (u->state == VirtualUser::State::InFlight) {
            curl_multi_remove_handle(multi, u->easy);
            u->state = VirtualUser::State::Ended;
            record_failure(*u, false, now);
          }
      }
      const int64_t w = cancelled ? 0 : want.load();
      while (static_cast<int64_t>(users.size()) < w) users.push_back(std::make_unique<VirtualUser>());
      // Users past the target stop, last-started first.
      for (size_t k = 0; k < users.size(); ++k) users[k]->stopping = static_cast<int64_t>(k) >= w;
      auto next_wake = Clock::time_point::max();
      for (auto& up : users) {
        auto& u = *up;
        if (u.state != VirtualUser::State::Idle || u.stopping) continue;
        if (eng.limiter_) {
          auto wait = eng.limiter_->try_take(Clock::now());
          if (wait.count() > 0) {
            next_wake = std::min(next_wake, Clock::now() + wait);
            continue;
          }
        }
        if (eng.budget_on_ && eng.remaining_.fetch_sub(1) - 1 < 0) {
          eng.signal_done();
          u.state = VirtualUser::State::Ended;
          continue;
        }
        launch(u);
      }
      // Drop stopped users from the back once they are not in flight.
      while (!users.empty() && users.back()->stopping && users.back()->state != VirtualUser::State::InFlight) {
        if (users.back()->easy) curl_easy_cleanup(users.back()->easy);
        users.pop_back();
      }
      int64_t live = 0, in_flight = 0;
      for (auto& u : users) {
        if (u->state != VirtualUser::State::Ended) ++live;
        if (u->state == VirtualUser::State::InFlight) ++in_flight;
      }
      alive.store(live);
      if (eng.manager_ended_.load() && in_flight == 0 && (w == 0 || cancelled)) break;

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      bool finished_any = false;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          finish(m->easy_handle, m->data.result);
          finished_any = true;
        }
      }
      if (finished_any) continue;
      int timeout_ms = 50;
      if (next_wake != Clock::time_point::max()) {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(next_wake - Clock::now()).count();
        timeout_ms = static_cast<int>(std::clamp<int64_t>(d, 0, 50));
        if (timeout_ms == 0) continue;
      }
      curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
    }
    alive.store(0);
  }
};

Engine::Engine(Options opts, std::vector<httpfile::Request> reqs, metrics::Aggregator& agg)
    : opts_(opts), reqs_(std::move(reqs)), agg_(agg), done_(base::Context::make()) {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  for (auto& r : reqs_) {
    curl_slist* list = nullptr;
    for (auto& h : r.headers) {
      const std::string line = h.value.empty() ? httpfile::canonical_key(h.key) + ";"
                                               : httpfile::canonical_key(h.key) + ": " + h.value;
      list = curl_slist_append(list, line.c_str());
    }
    if (!r.body.empty() && !has_header(r, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
    header_lists_.push_back(list);
    own_accept_encoding_.push_back(has_header(r, "Accept-Encoding"));
  }
  if (opts_.rate > 0) limiter_ = std::make_unique<TokenBucket>(opts_.rate, Clock::now());
  if (opts_.max_requests > 0) {
    budget_on_ = true;
    remaining_.store(opts_.max_requests);
  }
  if (const char* lower = std::getenv("http_proxy"); !lower || !*lower)
    if (const char* upper = std::getenv("HTTP_PROXY"); upper && *upper) http_proxy_ = upper;
}

Engine::~Engine() {
  stop();
  workers_.clear();
  for (auto* l : header_lists_) curl_slist_free_all(l);
}

void Engine::start(std::shared_ptr<base::Context> run_ctx) {
  ctx_ = std::move(run_ctx);
  int n = opts_.threads;
  if (n <= 0) n = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  for (int i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>(*this));
  for (auto& w : workers_) w->thread = std::thread([p = w.get()] { p->run(); });
  started_ = true;
  manager_ = std::thread([this] { manage(); });
}

void Engine::manage() {
  auto reconcile = [this](int64_t target) {
    const auto n = static_cast<int64_t>(workers_.size());
    for (int64_t i = 0; i < n; ++i) workers_[i]->want.store(target / n + (i < target % n ? 1 : 0));
    for (auto& w : workers_) curl_multi_wakeup(w->multi);
  };
  for (;;) {
    if (ctx_->wait_for(std::chrono::milliseconds(50)) || stop_.load() || done_->cancelled()) break;
    reconcile(target_.load());
    agg_.set_active_users(active_users());
  }
  target_.store(0);
  reconcile(0);
  manager_ended_.store(true);
  for (auto& w : workers_) curl_multi_wakeup(w->multi);
}

void Engine::stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  stop_.store(true);
  target_.store(0);
  manager_.join();
  for (auto& w : workers_) {
    curl_multi_wakeup(w->multi);
    w->thread.join();
  }
}

int64_t Engine::active_users() const {
  int64_t n = 0;
  for (auto& w : workers_) n += w->alive.load();
  return n;
}

}  // namespace brevane_meter::engine
