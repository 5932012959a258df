#pragma once
// Included only by the files that instantiate this operation.
#include "plan/ws_conn.hpp"

namespace brevane_meter::plan::ws_detail {

template <class Stream>
void Conn<Stream>::send(std::string payload, bool binary) {
    ++queued_;
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), p = std::move(payload), binary]() mutable {
        self->outbox_.emplace_back(std::move(p), binary);
        if (self->outbox_.size() == 1) self->write_next();
    });
}

template <class Stream>
void Conn<Stream>::write_next() {
    if (state_ != State::Open || outbox_.empty() || writing_) return;
    writing_ = true;
    ws_.binary(outbox_.front().second);
    ws_.async_write(asio::buffer(outbox_.front().first),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        self->writing_ = false;
                        if (ec) return self->fail("write", ec);
                        self->outbox_.pop_front();
                        ++self->sent_;
                        self->write_next();
                    });
}

}  // namespace brevane_meter::plan::ws_detail
