#pragma once
// Included only by the files that instantiate this operation.
#include "plan/ws_conn.hpp"

namespace brevane_meter::plan::ws_detail {

template <class Stream>
void Conn<Stream>::close() {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
        self->close_wanted_ = true;
        self->close_now();
    });
}

template <class Stream>
void Conn<Stream>::close_now() {
    if (state_ != State::Open || closing_) return;
    closing_ = true;
    ws_.async_close(ws::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) { self->state_ = State::Closed; });
}

}  // namespace brevane_meter::plan::ws_detail
