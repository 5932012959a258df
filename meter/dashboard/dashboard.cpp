#include "dashboard.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "report/report.hpp"

extern char** environ;

namespace brevane_meter::dashboard {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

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

struct Server::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::mutex mu;
    std::vector<std::thread> clients;
};

Server::Server(Snapshotter src) : impl_(std::make_unique<Impl>()), src_(std::move(src)) {
    page_ = live_page();
    if (auto p = page_.find("/*__STYLE__*/"); p != std::string::npos) page_.replace(p, 13, report::style_sheet());
    if (auto p = page_.find("/*__APP__*/"); p != std::string::npos) page_.replace(p, 11, report::app_script());
}

Server::~Server() {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    std::lock_guard lk(impl_->mu);
    for (auto& t : impl_->clients)
        if (t.joinable()) t.join();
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
    auto try_listen = [&](const std::string& h, const std::string& p) -> boost::system::error_code {
        boost::system::error_code ec;
        auto ip = asio::ip::make_address(h, ec);
        if (ec) return ec;
        unsigned long pn = 0;
        try {
            pn = std::stoul(p);
        } catch (...) {
            return asio::error::invalid_argument;
        }
        if (pn > 65535) return asio::error::invalid_argument;
        tcp::endpoint ep(ip, static_cast<unsigned short>(pn));
        impl_->acceptor.open(ep.protocol(), ec);
        if (ec) return ec;
        impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        impl_->acceptor.bind(ep, ec);
        if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) impl_->acceptor.close();
        return ec;
    };
    auto ec = try_listen(host, port);
    if (ec) {
        boost::system::error_code bad;
        if (asio::ip::make_address(host, bad); bad) host = "127.0.0.1";
        ec = try_listen(host, "0");
    }
    if (ec) return std::unexpected("listen " + addr + ": " + ec.message());
    url_ = "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
    return url_;
}

namespace {
void handle(tcp::socket sock, const std::string& page, const Snapshotter& src, std::shared_ptr<base::Context> ctx) {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    for (;;) {
        http::request<http::string_body> req;
        http::read(sock, buf, req, ec);
        if (ec) return;
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/events") {
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: "
                "keep-alive\r\n\r\n";
            asio::write(sock, asio::buffer(head), ec);
            if (ec) return;
            for (;;) {
                auto snap = src();
                const std::string ev = "data: " + metrics::dump_safe(metrics::to_json(snap)) + "\n\n";
                asio::write(sock, asio::buffer(ev), ec);
                if (ec || snap.finished) break;
                if (ctx->wait_for(std::chrono::milliseconds(500))) break;
            }
            sock.shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        if (path == "/") {
            res.result(http::status::ok);
            res.set(http::field::content_type, "text/html; charset=utf-8");
            res.body() = page;
        } else {
            res.result(http::status::not_found);
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.set("X-Content-Type-Options", "nosniff");
            res.body() = "404 page not found\n";
        }
        res.prepare_payload();
        http::write(sock, res, ec);
        if (ec || !req.keep_alive() || ctx->cancelled()) return;
    }
}
}  // namespace

void Server::serve(std::shared_ptr<base::Context> ctx) {
    boost::system::error_code ec;
    impl_->acceptor.non_blocking(true, ec);
    while (!ctx->cancelled()) {
        tcp::socket sock(impl_->io);
        impl_->acceptor.accept(sock, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ctx->wait_for(std::chrono::milliseconds(20));
            continue;
        }
        if (ec) break;
        sock.non_blocking(false, ec);
        std::lock_guard lk(impl_->mu);
        impl_->clients.emplace_back(
            [this, s = std::move(sock), ctx]() mutable { handle(std::move(s), page_, src_, ctx); });
    }
    impl_->acceptor.close(ec);
    std::lock_guard lk(impl_->mu);
    for (auto& t : impl_->clients)
        if (t.joinable()) t.join();
    impl_->clients.clear();
}

void open_browser(const std::string& url) {
    pid_t pid;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
        std::thread([pid] {
            int st;
            waitpid(pid, &st, 0);
        }).detach();
}

}  // namespace brevane_meter::dashboard
