#include "engine.hpp"

#include <curl/curl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/engine_loop.hpp"

namespace brevane_meter::engine {

using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kSampleLimit = metrics::kBodySampleLimit;

std::once_flag curl_once;

bool has_header(const httpfile::Request& r, const char* name) {
    for (auto& h : r.headers)
        if (strcasecmp(h.key.c_str(), name) == 0) return true;
    return false;
}
}  // namespace

struct VirtualUser;

// One request of a user on the wire.
struct Slot {
    VirtualUser* user = nullptr;
    size_t index = 0;  // within the user's current batch
    CURL* easy = nullptr;
    Clock::time_point started;
    // Latency is timed from here: the send, or at a fixed rate the send's due time.
    Clock::time_point timed_from;
    Clock::time_point headers_done;
    bool got_headers = false;
    bool in_flight = false;
    bool want_head = false;      // kept only when someone will read it
    size_t keep = kSampleLimit;  // body bytes kept
    int64_t bytes = 0;
    BodySample sample;
    std::string head;  // header lines of the latest response
    size_t req = 0;
    // The fixed request the handle is still set up for (launch() reuses it as is).
    size_t prepared = SIZE_MAX;
    bool cookie_engine = false;  // the handle's cookie engine is on
    bool follows = true;         // the transfer follows redirects
    const std::function<bool(const std::string&)>* allowed = nullptr;
    int head_status = 0;                // of the head being read
    bool head_location = false;         // that head names a Location
    bool redirect_head = false;         // the latest whole head was a redirect being followed
    bool retried = false;               // already sent again after its kept connection died
    curl_slist* own_headers = nullptr;  // built for a flow's request
    // A transfer whose method libcurl would send unchanged on every hop
    // follows its redirects itself (Worker::follow_here).
    bool own_follow = false;
    int hops = 0;
    long timeout_ms = 0;
    std::string hop_method;             // the method of the hop in flight
    std::string origin;                 // scheme, host and port of the first hop
    curl_slist* hop_base = nullptr;     // the request's header lines (not owned)
    curl_slist* hop_headers = nullptr;  // those a hop to another host, or without the body, sends
    char errbuf[CURL_ERROR_SIZE];
    // What a transfer read is forgotten before the next request or hop goes out.
    void clear_answer() {
        bytes = 0;
        sample.clear();
        head.clear();
        got_headers = false;
        redirect_head = false;
        retried = false;
        errbuf[0] = 0;
    }
    ~Slot() {
        if (easy) curl_easy_cleanup(easy);
        if (own_headers) curl_slist_free_all(own_headers);
        if (hop_headers) curl_slist_free_all(hop_headers);
    }
};

struct VirtualUser {
    enum class State { Idle, InFlight, Sleeping, Ended };
    State state = State::Idle;
    bool stopping = false;
    int pending = 0;  // slots in flight
    // One cookie jar for all of the user's handles; declared before the slots
    // so that the handles using it go first.
    struct ShareDeleter {
        void operator()(CURLSH* s) const { curl_share_cleanup(s); }
    };
    std::unique_ptr<CURLSH, ShareDeleter> cookies;
    std::vector<std::unique_ptr<Slot>> slots;
    std::unique_ptr<UserFlow> flow;
    Action action;  // a batch still being launched (rate limit)
    bool have_action = false;
    size_t next_req = 0;       // first request of the batch not yet sent
    Clock::time_point wake{};  // end of a sleep

    Slot& slot(size_t i) {
        while (slots.size() <= i) {
            slots.push_back(std::make_unique<Slot>());
            slots.back()->user = this;
            slots.back()->index = slots.size() - 1;
        }
        return *slots[i];
    }
};

// The libcurl path: everything a run may ask for (HTTP/2, proxies, plan users).
struct Engine::Worker final : Engine::Loop {
    CURLM* multi = nullptr;
    std::vector<std::unique_ptr<VirtualUser>> users;

    // libcurl is driven by socket events from our own epoll set, so a turn costs
    // only the sockets that are ready, never a poll over every connection.
    int ep = -1;
    int wake_fd = -1;
    // Per descriptor: what libcurl waits for, and what epoll is set to. A socket
    // libcurl stops watching (an idle pooled connection) stays in the set, read
    // side only, so its next request needs no epoll_ctl. Only connections we
    // opened and will see closed (open_socket, close_socket) are kept that way;
    // libcurl's own descriptors (a resolver's wakeup pair) leave the set at once.
    struct Watch {
        int curl = 0;         // CURL_POLL_* wanted; 0: none
        uint32_t in_set = 0;  // epoll events registered; 0: not in the set
        bool parkable = false;
    };
    std::vector<Watch> watches;
    bool timer_armed = false;
    Clock::time_point timer_at{};

    int64_t transfers = 0;  // on the wire in this worker

    explicit Worker(Engine& e) : Loop(e) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd, &ev);
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 10000L);
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Worker::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Worker::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }
    ~Worker() override {
        for (auto& u : users)
            for (auto& s : u->slots)
                if (s->in_flight) curl_multi_remove_handle(multi, s->easy);
        users.clear();
        curl_multi_cleanup(multi);
        if (ep >= 0) ::close(ep);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() override {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    Watch& watch(int fd) {
        if (static_cast<size_t>(fd) >= watches.size()) watches.resize(static_cast<size_t>(fd) + 64);
        return watches[static_cast<size_t>(fd)];
    }
    void set_events(int fd, Watch& w, uint32_t events) {
        if (w.in_set == events) return;
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        if (events == 0) {
            epoll_ctl(ep, EPOLL_CTL_DEL, fd, &ev);
        } else if (w.in_set == 0) {
            if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST) epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
        } else if (epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT) {
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        w.in_set = events;
    }
    static int on_socket(CURL*, curl_socket_t fd, int what, void* p, void*) {
        auto* self = static_cast<Worker*>(p);
        auto& w = self->watch(fd);
        if (what == CURL_POLL_REMOVE) {
            w.curl = 0;
            // Parked: an idle connection only ever becomes readable when the peer
            // closes it, and the event loop drops it from the set then.
            self->set_events(fd, w, w.parkable && w.in_set ? EPOLLIN : 0);
            return 0;
        }
        w.curl = what;
        uint32_t events = 0;
        if (what & CURL_POLL_IN) events |= EPOLLIN;
        if (what & CURL_POLL_OUT) events |= EPOLLOUT;
        self->set_events(fd, w, events);
        return 0;
    }
    static int on_timer(CURLM*, long ms, void* p) {
        auto* self = static_cast<Worker*>(p);
        self->timer_armed = ms >= 0;
        if (ms >= 0) self->timer_at = Clock::now() + std::chrono::milliseconds(ms);
        return 0;
    }
    static curl_socket_t open_socket(void* p, curlsocktype, curl_sockaddr* a) {
        const curl_socket_t fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
        if (fd >= 0) static_cast<Worker*>(p)->watch(fd) = Watch{0, 0, true};
        return fd;
    }
    static int close_socket(void* p, curl_socket_t fd) {
        static_cast<Worker*>(p)->watch(fd) = Watch{};  // closing takes it out of the set
        return ::close(fd);
    }

    static size_t on_body(char* data, size_t size, size_t n, void* p) {
        auto* s = static_cast<Slot*>(p);
        const size_t len = size * n;
        s->bytes += static_cast<int64_t>(len);
        s->sample.add(std::string_view(data, len));
        return len;
    }
    static size_t on_header(char* data, size_t size, size_t n, void* p) {
        auto* s = static_cast<Slot*>(p);
        const size_t len = size * n;
        if (s->want_head) {
            if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) s->head.clear();
            if (len > 2) s->head.append(data, len);
        }
        if (len >= 12 && std::memcmp(data, "HTTP/", 5) == 0) {
            const char* sp = static_cast<const char*>(std::memchr(data, ' ', len));
            s->head_status = sp && sp + 4 <= data + len ? std::atoi(sp + 1) : 0;
            s->head_location = false;
        } else if (len > 9 && strncasecmp(data, "location:", 9) == 0) {
            s->head_location = true;
        }
        if ((len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n')) {
            const int c = s->head_status;
            // A head that sends the transfer on to another hop is not the answer.
            s->redirect_head = s->follows && s->head_location && is_redirect(c);
            // The last blank header line seen is the end of the final response's head.
            s->headers_done = Clock::now();
            s->got_headers = true;
            s->bytes = 0;  // a body seen before a redirect is not the answer's
            // libcurl decodes what it asked to be encoded: that length is known only at the end.
            s->sample.begin(s->keep);
        }
        return len;
    }

    void record_failure(Slot& s, bool timeout, Clock::time_point now) {
        metrics::Result r;
        r.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - s.timed_from).count();
        r.err = true;
        r.timeout = timeout;
        record(std::move(r), now);
    }

    // The options every request shares, on a freshly reset handle.
    CURL* prepare(Slot& s, const std::string& url, std::chrono::nanoseconds timeout, bool follow) {
        if (!s.easy) s.easy = curl_easy_init();
        s.follows = follow;
        CURL* e = s.easy;
        // The cookie file name queued by CURLOPT_COOKIEFILE "" is consumed by
        // a transfer; a reset before one (a user whose request never went
        // out) drops the queued list without freeing it. Clearing the file
        // list first lets go of it and leaves the user's shared jar as it
        // is; the next request of the jar turns the engine on again.
        if (s.cookie_engine) {
            curl_easy_setopt(e, CURLOPT_COOKIEFILE, nullptr);
            s.cookie_engine = false;
        }
        curl_easy_reset(e);
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &s);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Worker::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Worker::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Worker::open_socket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Worker::close_socket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        const long ms = static_cast<long>(std::max<int64_t>(1, timeout.count() / 1'000'000));
        s.timeout_ms = ms;
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
        curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
        if (follow) {
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            // Credentials stay with the host they were meant for.
            curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
        }
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                         eng.opts_.http2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1));
        if (eng.opts_.insecure) {
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (!eng.http_proxy_.empty() && url.rfind("http://", 0) == 0)
            curl_easy_setopt(e, CURLOPT_PROXY, eng.http_proxy_.c_str());
        else if (eng.no_env_proxy_)
            curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, eng.no_proxy_.c_str());
        return e;
    }

    // A method libcurl is given by name goes out unchanged on every hop of a
    // redirect, even where libcurl drops the body (a PUT that a 303 sends on
    // went out as a PUT with no body). A GET, a HEAD and a POST with a body
    // are its own, and it sends them on as the built-in path does; a request
    // with a named method follows its redirects in follow_here().
    static bool named_method(const std::string& method, const std::string& body) {
        if (method == "HEAD") return false;
        if (method == "GET") return !body.empty();
        if (method == "POST") return body.empty();
        return true;
    }
    static void set_method_and_body(CURL* e, const std::string& method, const std::string& body) {
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (named_method(method, body)) {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (!body.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }

    // Each hop of a transfer, redirects included, goes only where the run may send.
    static int before_hop(void* p, char*, char*, int, int) {
        auto* s = static_cast<Slot*>(p);
        char* url = nullptr;
        curl_easy_getinfo(s->easy, CURLINFO_EFFECTIVE_URL, &url);
        return url && s->allowed && (*s->allowed)(url) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
    // Before a hop's host name is even looked up (no connection to it at all);
    // the check before sending covers hosts that need no lookup.
    static int before_resolve(void*, void*, void* p) {
        return before_hop(p, nullptr, nullptr, 0, 0) == CURL_PREREQFUNC_OK ? 0 : 1;
    }
    void guard_hops(Slot& s) {
        if (!eng.opts_.allowed) return;
        s.allowed = &eng.opts_.allowed;
        curl_easy_setopt(s.easy, CURLOPT_RESOLVER_START_FUNCTION, &Worker::before_resolve);
        curl_easy_setopt(s.easy, CURLOPT_RESOLVER_START_DATA, &s);
        curl_easy_setopt(s.easy, CURLOPT_PREREQFUNCTION, &Worker::before_hop);
        curl_easy_setopt(s.easy, CURLOPT_PREREQDATA, &s);
    }
    // A request to a URL the run may not reach: counted as failed, never sent.
    bool refused(VirtualUser& u, Slot& s, const std::string& url) {
        if (!eng.opts_.allowed || eng.opts_.allowed(url)) return false;
        ++in_flight_delta;  // record() counts it out again
        const auto now = Clock::now();
        s.started = s.timed_from = now;
        record_failure(s, false, now);
        if (u.flow) {
            static const std::string none, why = "the host is not a verified target";
            u.flow->on_response(s.index, StepResponse{0, none, none, 0, 0, true, false, why});
        }
        return true;
    }

    void put_on_wire(VirtualUser& u, Slot& s, std::optional<Clock::time_point> due = std::nullopt) {
        s.clear_answer();
        s.hops = 0;
        ++in_flight_delta;
        s.started = Clock::now();
        s.timed_from = due ? std::min(*due, s.started) : s.started;
        if (curl_multi_add_handle(multi, s.easy) != CURLM_OK) {
            record_failure(s, false, s.started);
            if (u.flow) {
                static const std::string none, why = "could not start the request";
                u.flow->on_response(s.index, StepResponse{0, none, none, 0, 0, true, false, why});
            }
            return;
        }
        s.in_flight = true;
        ++transfers;
        ++u.pending;
        u.state = VirtualUser::State::InFlight;
    }

    // Sends the next request of the fixed list for the user.
    void launch(VirtualUser& u, std::optional<Clock::time_point> due) {
        const size_t i = pick();
        const auto& req = eng.reqs_[i];
        Slot& s = u.slot(0);
        s.req = i;
        s.want_head = static_cast<bool>(req.check);
        s.keep = kSampleLimit;
        if (eng.opts_.timeout.count() <= 0) {
            record_unsent({.err = true, .timeout = true});
            return;
        }
        // A handle keeps its options between transfers: the same request again
        // needs none of them set anew.
        if (s.prepared != i) {
            CURL* e = prepare(s, req.url, eng.opts_.timeout, true);
            if (!eng.own_accept_encoding_[i]) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
            if (eng.header_lists_[i]) curl_easy_setopt(e, CURLOPT_HTTPHEADER, eng.header_lists_[i]);
            set_method_and_body(e, req.method, req.body);
            arm_own_follow(s, req.method, req.body, eng.header_lists_[i], req.url);
            guard_hops(s);
            s.prepared = i;
        }
        put_on_wire(u, s, due);
    }

    // Sends one request of a flow's batch.
    void launch_step(VirtualUser& u, size_t index, const StepRequest& req) {
        Slot& s = u.slot(index);
        s.prepared = SIZE_MAX;
        s.want_head = req.want_head;
        s.keep = req.body_limit > 0 ? static_cast<size_t>(req.body_limit) : kSampleLimit;
        const auto timeout = req.timeout.count() > 0 ? req.timeout : eng.opts_.timeout;
        CURL* e = prepare(s, req.url, timeout, req.follow_redirects);
        if (s.own_headers) curl_slist_free_all(s.own_headers);
        s.own_headers = nullptr;
        bool own_encoding = false, own_type = false, own_accept = false;
        for (auto& h : req.headers) {
            const std::string line = h.value.empty() ? httpfile::canonical_key(h.key) + ";"
                                                     : httpfile::canonical_key(h.key) + ": " + h.value;
            s.own_headers = curl_slist_append(s.own_headers, line.c_str());
            own_encoding = own_encoding || strcasecmp(h.key.c_str(), "Accept-Encoding") == 0;
            own_type = own_type || strcasecmp(h.key.c_str(), "Content-Type") == 0;
            own_accept = own_accept || strcasecmp(h.key.c_str(), "Accept") == 0;
        }
        if (!req.body.empty() && !own_type) s.own_headers = curl_slist_append(s.own_headers, "Content-Type:");
        // libcurl's own "Accept: */*" is not part of a step that did not ask for it.
        if (!own_accept) s.own_headers = curl_slist_append(s.own_headers, "Accept:");
        if (s.own_headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.own_headers);
        if (!own_encoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
        if (req.cookie_jar) {
            if (!u.cookies) {
                u.cookies.reset(curl_share_init());
                curl_share_setopt(u.cookies.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            }
            curl_easy_setopt(e, CURLOPT_SHARE, u.cookies.get());
            if (!s.cookie_engine) {
                curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
                s.cookie_engine = true;
            }
        }
        if (!req.keep_alive) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        set_method_and_body(e, req.method, req.body);
        arm_own_follow(s, req.method, req.body, s.own_headers, req.url);
        if (refused(u, s, req.url)) return;
        guard_hops(s);
        put_on_wire(u, s);
    }

    // Moves a flow's user on as far as it can go now; `next_wake` learns when to look again.
    void step_flow(VirtualUser& u, Clock::time_point& next_wake) {
        for (int guard = 0; guard < 64; ++guard) {
            if (u.state == VirtualUser::State::Sleeping) {
                if (Clock::now() < u.wake) {
                    next_wake = std::min(next_wake, u.wake);
                    return;
                }
                u.state = VirtualUser::State::Idle;
            }
            if (!u.have_action) {
                if (u.pending > 0) return;
                u.action = u.flow->next(Clock::now());
                u.have_action = true;
                u.next_req = 0;
            }
            switch (u.action.kind) {
                case Action::Kind::End:
                    u.have_action = false;
                    u.state = VirtualUser::State::Ended;
                    return;
                case Action::Kind::Sleep:
                    u.have_action = false;
                    u.wake = u.action.wake;
                    u.state = VirtualUser::State::Sleeping;
                    continue;
                case Action::Kind::Send: break;
            }
            const auto& batch = u.action.requests;
            while (u.next_req < batch.size()) {
                if (eng.limiter_) {
                    auto wait = eng.limiter_->try_take(Clock::now());
                    if (wait.count() > 0) {
                        next_wake = std::min(next_wake, Clock::now() + wait);
                        return;
                    }
                }
                if (!take_budget()) {
                    u.have_action = false;
                    if (u.pending == 0) u.state = VirtualUser::State::Ended;
                    return;
                }
                launch_step(u, u.next_req, *batch[u.next_req]);
                ++u.next_req;
            }
            u.have_action = false;
            if (u.pending > 0) return;  // answers come through finish()
        }
    }

    // A failure while the final answer's body was read ends that body as its
    // end does: the bytes so far count and the status decides the outcome. A
    // failure before that head, or on the way to a redirect's next hop, stays one.
    static bool body_was_cut(CURL* e, const Slot& s, CURLcode code, long status) {
        if (!s.got_headers || status < 200) return false;
        if (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR) return false;
        (void)e;
        return !s.redirect_head;  // a failure on the way to the next hop stays one
    }

    // libcurl sends a request again when a kept connection turns out to have
    // been closed (an empty read), but not when the close came as a reset,
    // which is what a server that closes with our next request unread sends.
    // That request never reached the server: it gets one more try on a fresh
    // connection, as the built-in path gives it.
    static bool died_on_a_kept_connection(CURL* e, const Slot& s, CURLcode code) {
        if (s.retried || s.got_headers || s.bytes > 0) return false;
        if (code != CURLE_RECV_ERROR && code != CURLE_SEND_ERROR && code != CURLE_GOT_NOTHING) return false;
        long connects = 1;
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
        return connects == 0;
    }

    static std::string origin_of(const char* url) {
        std::string out;
        CURLU* u = curl_url();
        if (u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
            char *scheme = nullptr, *host = nullptr, *port = nullptr;
            if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
                out = std::string(scheme) + "://" + host + ":" + port;
            curl_free(scheme);
            curl_free(host);
            curl_free(port);
        }
        curl_url_cleanup(u);
        return out;
    }

    void arm_own_follow(Slot& s, const std::string& method, const std::string& body, curl_slist* headers,
                        const std::string& url) {
        if (s.hop_headers) curl_slist_free_all(s.hop_headers);  // the handle was reset: no longer in use
        s.hop_headers = nullptr;
        s.own_follow = s.follows && named_method(method, body);
        if (!s.own_follow) return;
        curl_easy_setopt(s.easy, CURLOPT_FOLLOWLOCATION, 0L);
        s.hop_method = method;
        s.hop_base = headers;
        s.origin = origin_of(url.c_str());
    }

    static bool line_names(const char* line, std::string_view key) {
        return strncasecmp(line, key.data(), key.size()) == 0 && (line[key.size()] == ':' || line[key.size()] == ';');
    }

    enum class Hop { None, Sent, Failed };
    // Sends a transfer that follows its own redirects on to the next hop, by
    // the built-in path's rules: the method and body as redirect_keeps_body()
    // says, credentials only to the first hop's host, at most kMaxRedirects
    // hops within the request's one time-out.
    Hop follow_here(Slot& s, int status) {
        CURL* e = s.easy;
        char* next = nullptr;
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
        if (!next) return Hop::None;  // a redirect that names no Location is the answer
        if (++s.hops > kMaxRedirects) return Hop::Failed;
        const std::string url = next;
        if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0)
            return Hop::Failed;
        const bool same_host = origin_of(url.c_str()) == s.origin;
        const bool keep_body = redirect_keeps_body(status, s.hop_method);
        if (!keep_body) {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }
        if (!same_host || !keep_body) {
            curl_slist* sent = nullptr;
            for (curl_slist* l = s.hop_base; l; l = l->next) {
                if (!same_host && (line_names(l->data, "Authorization") || line_names(l->data, "Cookie"))) continue;
                if (!keep_body && (line_names(l->data, "Content-Type") || line_names(l->data, "Content-Length")))
                    continue;
                sent = curl_slist_append(sent, l->data);
            }
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, sent);
            if (s.hop_headers) curl_slist_free_all(s.hop_headers);
            s.hop_headers = s.hop_base = sent;  // later hops start from what this one sends
        }
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.started).count();
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, s.timeout_ms - static_cast<long>(spent)));
        s.prepared = SIZE_MAX;  // the handle no longer holds the request as launch() set it up
        s.clear_answer();
        return curl_multi_add_handle(multi, e) == CURLM_OK ? Hop::Sent : Hop::Failed;
    }

    void finish(CURL* e, CURLcode code) {
        Slot* s = nullptr;
        curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char**>(&s));
        curl_multi_remove_handle(multi, e);
        if (died_on_a_kept_connection(e, *s, code)) {
            s->retried = true;
            s->errbuf[0] = 0;
            if (curl_multi_add_handle(multi, e) == CURLM_OK) return;  // still in flight
        }
        if (code == CURLE_OK && s->own_follow) {
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            if (is_redirect(status)) {
                const Hop hop = follow_here(*s, static_cast<int>(status));
                if (hop == Hop::Sent) return;  // still in flight
                if (hop == Hop::Failed) code = CURLE_TOO_MANY_REDIRECTS;
            }
        }
        VirtualUser& u = *s->user;
        s->in_flight = false;
        --transfers;
        if (--u.pending == 0 && !u.have_action && u.state == VirtualUser::State::InFlight)
            u.state = VirtualUser::State::Idle;
        const auto now = Clock::now();
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK && body_was_cut(e, *s, code, status)) code = CURLE_OK;
        if (code != CURLE_OK) {
            const bool timeout = code == CURLE_OPERATION_TIMEDOUT;
            record_failure(*s, timeout, now);
            if (u.flow) {
                static const std::string none;
                const std::string why = s->errbuf[0] ? std::string(s->errbuf) : curl_easy_strerror(code);
                const auto lat = std::chrono::duration_cast<std::chrono::nanoseconds>(now - s->started).count();
                u.flow->on_response(s->index, StepResponse{0, none, none, lat, 0, true, timeout, why});
            }
            return;
        }
        metrics::Result r;
        const auto head = s->got_headers ? s->headers_done : now;
        r.latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(head - s->timed_from).count();
        r.status = static_cast<int>(status);
        r.bytes = s->bytes;
        if (u.flow) {
            static const std::string none;
            r.err = u.flow->on_response(
                s->index, StepResponse{r.status, s->head, s->sample.text(), r.latency_ns, r.bytes, false, false, none});
        } else {
            r.err = status >= 400;
            if (const auto& check = eng.reqs_[s->req].check; check && !r.err)
                r.err = !check(httpfile::ResponseView{r.status, s->head, s->sample.text(), r.latency_ns, r.bytes});
        }
        groups.hand_over(r, s->sample.text());
        record(std::move(r), now);
    }

    // Hands every finished transfer to finish(); true when there was one.
    bool collect() {
        int left = 0;
        bool any = false;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                finish(m->easy_handle, m->data.result);
                any = true;
            }
        }
        return any;
    }
    void fire_timer_if_due(Clock::time_point now) {
        if (!timer_armed || now < timer_at) return;
        timer_armed = false;
        int running = 0;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }

    // One wait on the sockets, and libcurl's work on whatever became ready.
    // True when some transfer finished, so idle users can go again at once.
    bool drive(Clock::time_point next_wake) {
        fire_timer_if_due(Clock::now());
        if (collect()) return true;
        auto until = next_wake;
        if (timer_armed) until = std::min(until, timer_at);
        epoll_event events[256];
        const int n = wait_events(ep, events, 256, until, transfers);
        for (int k = 0; k < n; ++k) {
            const int fd = events[k].data.fd;
            if (fd == wake_fd) {
                uint64_t v;
                [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
                continue;
            }
            auto& w = watch(fd);
            if (w.curl == 0) {
                set_events(fd, w, 0);  // a parked connection the peer closed
                continue;
            }
            const uint32_t e = events[k].events;
            int mask = 0;
            if (e & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) mask |= CURL_CSELECT_IN;
            if (e & EPOLLOUT) mask |= CURL_CSELECT_OUT;
            if (e & EPOLLERR) mask |= CURL_CSELECT_ERR;
            int running = 0;
            curl_multi_socket_action(multi, fd, mask, &running);
        }
        fire_timer_if_due(woke);
        return collect();
    }

    void run() override {
        precise_timers_if_paced();
        auto& ctx = *eng.ctx_;
        const bool flows = static_cast<bool>(eng.opts_.flow);
        for (;;) {
            const bool cancelled = ctx.cancelled();
            if (cancelled) {
                // Cut short by the run's end: failures, never time-outs.
                const auto now = Clock::now();
                for (auto& u : users) {
                    for (auto& s : u->slots)
                        if (s->in_flight) {
                            curl_multi_remove_handle(multi, s->easy);
                            s->in_flight = false;
                            --transfers;
                            record_failure(*s, false, now);
                        }
                    u->pending = 0;
                    u->state = VirtualUser::State::Ended;
                }
            }
            const int64_t w = cancelled ? 0 : want.load();
            while (static_cast<int64_t>(users.size()) < w) {
                users.push_back(std::make_unique<VirtualUser>());
                // Active before it is made: whoever counts the users made and then
                // the active ones never takes a user still coming up for one that ended.
                alive.fetch_add(1);
                if (flows) users.back()->flow = eng.opts_.flow(eng.user_ids_->fetch_add(1));
            }
            // Users past the target stop, last-started first.
            for (size_t k = 0; k < users.size(); ++k) users[k]->stopping = static_cast<int64_t>(k) >= w;
            auto next_wake = Clock::time_point::max();
            for (auto& up : users) {
                auto& u = *up;
                if (u.stopping || u.state == VirtualUser::State::Ended) continue;
                if (flows) {
                    if (u.state == VirtualUser::State::InFlight && !u.have_action) continue;
                    step_flow(u, next_wake);
                    continue;
                }
                if (u.state != VirtualUser::State::Idle) continue;
                std::optional<Clock::time_point> due;
                if (!paced(next_wake, due)) continue;
                if (!take_budget()) {
                    u.state = VirtualUser::State::Ended;
                    continue;
                }
                launch(u, due);
            }
            // Drop stopped users from the back once they are not in flight.
            while (!users.empty() && users.back()->stopping && users.back()->pending == 0) users.pop_back();
            int64_t live = 0, in_flight = 0;
            for (auto& u : users) {
                if (u->state != VirtualUser::State::Ended) ++live;
                in_flight += u->pending;
            }
            alive.store(live);
            if (eng.manager_ended_.load() && in_flight == 0 && (w == 0 || cancelled)) break;

            drive(next_wake);
            flush_if_due(Clock::now());
        }
        flush();
        alive.store(0);
    }
};

std::string url_problem(const std::string& url) {
    const std::string q = "\"" + url + "\"";
    CURLU* u = curl_url();
    if (!u) return "out of memory";
    std::string why;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        why = "invalid URL " + q + ": expected http://host/path or https://host/path";
    } else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
               (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0)) {
        why = "invalid URL " + q + ": the scheme must be http or https";
    } else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        why = "invalid URL " + q + ": no host";
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return why;
}

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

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
        // libcurl's own "Accept: */*" is not part of a request that did not ask for it.
        if (!has_header(r, "Accept")) list = curl_slist_append(list, "Accept:");
        header_lists_.push_back(list);
        own_accept_encoding_.push_back(has_header(r, "Accept-Encoding"));
    }
    // A fixed list of requests at a fixed rate is an open schedule; users that
    // decide their own steps (think times, iterations) only have a ceiling.
    if (opts_.rate > 0 && opts_.flow) limiter_ = std::make_unique<TokenBucket>(opts_.rate, Clock::now());
    if (opts_.rate > 0 && !opts_.flow) schedule_ = std::make_unique<RateSchedule>(opts_.rate);
    if (opts_.shared_budget) {
        remaining_ = opts_.shared_budget;
    } else if (opts_.max_requests > 0) {
        remaining_ = std::make_shared<std::atomic<int64_t>>(opts_.max_requests);
    }
    budget_on_ = static_cast<bool>(remaining_);
    user_ids_ = opts_.user_ids ? opts_.user_ids : std::make_shared<std::atomic<int64_t>>(0);
    if (const char* lower = std::getenv("http_proxy"); !lower || !*lower)
        if (const char* upper = std::getenv("HTTP_PROXY"); upper && *upper) http_proxy_ = upper;
    no_env_proxy_ = true;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (const char* v = std::getenv(name); v && *v) no_env_proxy_ = false;
    if (const char* v = std::getenv("no_proxy"))
        no_proxy_ = v;
    else if (const char* v = std::getenv("NO_PROXY"))
        no_proxy_ = v;
    if (opts_.path != Path::Curl) {
        if (opts_.flow)
            builtin_refused_ = "plan users choose their own requests";
        else if (opts_.http2)
            builtin_refused_ = "HTTP/2 was asked for";
        else if (!no_env_proxy_ || !http_proxy_.empty())
            builtin_refused_ = "a proxy is set in the environment";
        else
            fast_plan_ = make_fast_plan(opts_, reqs_, &builtin_refused_);
        fast_ = static_cast<bool>(fast_plan_);
    }
}

Engine::~Engine() {
    stop();
    workers_.clear();
    for (auto* l : header_lists_) curl_slist_free_all(l);
}

void Engine::start(std::shared_ptr<base::Context> run_ctx) {
    ctx_ = std::move(run_ctx);
    int n = opts_.threads > 0 ? opts_.threads : usable_cores();
    for (int i = 0; i < n; ++i) {
        if (fast_)
            workers_.push_back(make_fast_loop(*this, *fast_plan_));
        else
            workers_.push_back(std::make_unique<Worker>(*this));
    }
    for (auto& w : workers_) w->thread = std::thread([p = w.get()] { p->run(); });
    started_ = true;
    manager_ = std::thread([this] { manage(); });
}

void Engine::manage() {
    // A worker is woken only when its share changed: it looks at its users
    // every 50 ms anyway, and waking every worker every 50 ms was a good part
    // of what a run with few requests cost.
    // The load begins when the first users are handed out: the figures' clock
    // starts then, not when the run was set up or the engine started.
    auto reconcile = [this](int64_t target) {
        const bool first = target > 0 && !began_.load();
        if (first) {
            const auto now = Clock::now();
            agg_.start_clock(now);
            if (opts_.also) opts_.also->start_clock(now);
        }
        const auto n = static_cast<int64_t>(workers_.size());
        for (int64_t i = 0; i < n; ++i) {
            const int64_t share = target / n + (i < target % n ? 1 : 0);
            if (workers_[i]->want.exchange(share) != share) workers_[i]->wake();
        }
        if (first) began_.store(true);
    };
    for (;;) {
        if (ctx_->wait_for(std::chrono::milliseconds(50)) || stop_.load() || done_->cancelled()) break;
        reconcile(target_.load());
        agg_.set_active_users(active_users());
    }
    target_.store(0);
    reconcile(0);
    manager_ended_.store(true);
    for (auto& w : workers_) w->wake();
}

void Engine::stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    stop_.store(true);
    target_.store(0);
    manager_.join();
    for (auto& w : workers_) {
        w->wake();
        w->thread.join();
    }
}

int64_t Engine::active_users() const {
    int64_t n = 0;
    for (auto& w : workers_) n += w->alive.load();
    return n;
}

}  // namespace brevane_meter::engine
