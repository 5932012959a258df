#include "dashboard.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "report/report.hpp"
#include "support/net/event_stream.hpp"
#include "support/net/server.hpp"
#include "support/process/spawn.hpp"

namespace brevane_meter::dashboard {

namespace net = brevane_lib::support::net;

std::string live_page() {
    return R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brevane Meter — live</title><style>/*__STYLE__*/</style></head>
<body>
<header><div class="brand">Brevane <span>Meter</span></div><div class="stage" id="stage">starting…</div><div class="pill running" id="status-pill">running</div></header>
<div id="cards"></div>
<div class="grid">
<div class="panel"><h3>Requests / s</h3><canvas id="chart-rps" height="200"></canvas></div>
<div class="panel"><h3>Latency p95 (ms)</h3><canvas id="chart-lat" height="200"></canvas></div>
<div class="panel"><h3>Errors / s</h3><canvas id="chart-err" height="200"></canvas></div>
<div class="panel" id="capacity-panel" style="display:none"><h3>Capacity: load &rarr; response (p99 ms)</h3><canvas id="chart-cap" height="200"></canvas></div>
</div>
<div class="panel"><h3>Status codes</h3><div id="status-dist" class="dist"></div></div>
<div class="panel"><h3>Unique responses <span class="muted">(grouped by status + first 4 KB of body)</span></h3><div id="responses"></div></div>
<footer id="footer"></footer>
<script>/*__APP__*/</script>
</body></html>
)HTML";
}

namespace {

constexpr auto kEventPeriod = std::chrono::milliseconds(500);

std::string event_of(const metrics::Snapshot& snap) {
    return "data: " + metrics::dump_safe(metrics::to_json(snap)) + "\n\n";
}

bool is_ip_address(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// The page and the event stream on the server kit. Every open stream gets a
// snapshot when it opens and then one per period from serve(); a finished
// run's snapshot is the stream's last.
struct Server::Impl {
    std::unique_ptr<net::Server> server;
    std::mutex mu;
    std::vector<std::shared_ptr<net::EventStream>> streams;
    bool finished = false;

    // Sends one snapshot to every open stream; closes them all once the run finished.
    void broadcast(const metrics::Snapshot& snap) {
        const std::string ev = event_of(snap);
        std::lock_guard lk(mu);
        for (auto& s : streams) s->send(ev);
        std::erase_if(streams, [](const auto& s) { return s->closed(); });
        if (snap.finished) {
            finished = true;
            for (auto& s : streams) s->close();
            streams.clear();
        }
    }
    void close_all() {
        std::lock_guard lk(mu);
        for (auto& s : streams) s->close();
        streams.clear();
    }
};

Server::Server(Snapshotter src) : impl_(std::make_unique<Impl>()), src_(std::move(src)) {
    page_ = live_page();
    if (auto p = page_.find("/*__STYLE__*/"); p != std::string::npos) page_.replace(p, 13, report::style_sheet());
    if (auto p = page_.find("/*__APP__*/"); p != std::string::npos) page_.replace(p, 11, report::app_script());
}

Server::~Server() {
    if (impl_->server) impl_->server->stop();
}

std::expected<std::string, std::string> Server::listen(const std::string& address) {
    std::string addr = address.empty() ? ":8090" : address;
    std::string host = "127.0.0.1", port = "8090";
    if (auto colon = addr.rfind(':'); colon != std::string::npos) {
        host = addr.substr(0, colon);
        port = addr.substr(colon + 1);
    } else {
        host = addr;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";

    net::Router router;
    router.add_sync("", "/",
                    [this](net::Request&) { return net::Response::text(200, page_, "text/html; charset=utf-8"); });
    router.add_sync("", "/events", [this](net::Request&) {
        auto stream = std::make_shared<net::EventStream>(net::Limits{}.max_backlog);
        auto snap = src_();
        auto res = net::Response::text(200, event_of(snap), "text/event-stream");
        res.set("Cache-Control", "no-cache");
        res.events = stream;
        std::lock_guard lk(impl_->mu);
        if (snap.finished || impl_->finished)
            stream->close();
        else
            impl_->streams.push_back(stream);
        return res;
    });
    router.fallback([](net::Request&, net::Reply reply) {
        reply(net::Response::text(404, "404 page not found\n", "text/plain; charset=utf-8")
                  .set("X-Content-Type-Options", "nosniff"));
    });
    auto handler = std::make_shared<net::Router>(std::move(router));

    auto try_listen = [&](const std::string& h, const std::string& p) -> std::expected<void, std::string> {
        unsigned long pn = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), pn);
        if (ec != std::errc() || end != p.data() + p.size() || p.empty() || pn > 65535)
            return std::unexpected("invalid port " + p);
        net::ServerOptions o;
        o.address = h;
        o.port = static_cast<std::uint16_t>(pn);
        o.io_threads = 1;
        o.handler_threads = 2;
        o.handler = [handler](net::Request& req, net::Reply reply) { (*handler)(req, std::move(reply)); };
        auto server = std::make_unique<net::Server>(std::move(o));
        if (auto started = server->start(); !started) return std::unexpected(started.error());
        impl_->server = std::move(server);
        return {};
    };
    auto started = try_listen(host, port);
    if (!started) {
        // A busy or malformed address: a free port on the same host (loopback
        // when the host is no address).
        if (!is_ip_address(host)) host = "127.0.0.1";
        started = try_listen(host, "0");
    }
    if (!started) return std::unexpected("listen " + addr + ": " + started.error());
    url_ = "http://127.0.0.1:" + std::to_string(impl_->server->port());
    return url_;
}

void Server::serve(std::shared_ptr<base::Context> ctx) {
    while (!ctx->cancelled()) {
        if (ctx->wait_for(kEventPeriod)) break;
        impl_->broadcast(src_());
    }
    impl_->close_all();
    if (impl_->server) impl_->server->stop();
}

void open_browser(const std::string& url) {
    // The browser may outlive the meter: it starts detached, with none of our
    // descriptors, and no thread of ours waits for it.
    (void)brevane_lib::support::process::start_detached({"xdg-open", url});
}

}  // namespace brevane_meter::dashboard
