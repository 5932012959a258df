#pragma once
// Included only by the files that instantiate this operation.
#include "plan/ws_conn.hpp"

namespace brevane_meter::plan::ws_detail {

template <class Stream>
void Conn<Stream>::start(std::string host, std::string port, std::string target,
                         std::vector<std::pair<std::string, std::string>> headers, std::chrono::nanoseconds timeout) {
    host_ = std::move(host), port_ = std::move(port), target_ = std::move(target), headers_ = std::move(headers);
    timeout_ = timeout;
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->resolve(); });
}

template <class Stream>
void Conn<Stream>::resolve() {
    auto resolver = std::make_shared<tcp::resolver>(ws_.get_executor());
    resolver->async_resolve(
        host_, port_, [self = this->shared_from_this(), resolver](beast::error_code ec, tcp::resolver::results_type r) {
            if (ec) return self->fail("resolve " + self->host_, ec);
            self->lowest().expires_after(self->timeout_);
            self->lowest().async_connect(r, [self](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->fail("connect", ec);
                self->secure();
            });
        });
}

}  // namespace brevane_meter::plan::ws_detail
