#pragma once
// Included only by the files that instantiate this operation.
#include "plan/ws_conn.hpp"

namespace brevane_meter::plan::ws_detail {

template <class Stream>
void Conn<Stream>::upgrade() {
    lowest().expires_never();
    ws::stream_base::timeout t = ws::stream_base::timeout::suggested(beast::role_type::client);
    t.handshake_timeout = std::chrono::duration_cast<std::chrono::seconds>(timeout_);
    ws_.set_option(t);
    ws_.set_option(ws::stream_base::decorator([headers = headers_](ws::request_type& req) {
        for (auto& [k, v] : headers) req.set(k, v);
    }));
    const std::string host = (port_ == "80" || port_ == "443") ? host_ : host_ + ":" + port_;
    ws_.async_handshake(host, target_, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->fail("WebSocket handshake", ec);
        self->state_ = State::Open;
        self->read();
        if (self->close_wanted_) return self->close_now();
        if (!self->outbox_.empty()) self->write_next();
    });
}

}  // namespace brevane_meter::plan::ws_detail
