#pragma once
// Included only by the files that instantiate this operation.
#include "plan/ws_conn.hpp"

namespace brevane_meter::plan::ws_detail {

template <class Stream>
void Conn<Stream>::read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            if (ec == ws::error::closed || self->closing_)
                self->state_ = State::Closed;
            else
                self->fail("read", ec);
            return;
        }
        {
            std::lock_guard lk(self->mu_);
            if (self->inbox_.size() >= kMaxQueued) self->inbox_.pop_front();
            self->inbox_.push_back(beast::buffers_to_string(self->buffer_.data()));
        }
        self->buffer_.consume(self->buffer_.size());
        self->read();
    });
}

}  // namespace brevane_meter::plan::ws_detail
