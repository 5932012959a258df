#include "support/net/event_stream.hpp"

namespace brevane_lib::support::net {

bool Outbox::send(std::string message) {
    std::function<void()> wake;
    {
        std::unique_lock l(m_);
        if (closed_) return false;
        if (bytes_ + message.size() > max_backlog_) {
            // The reader stopped reading: holding more would only grow memory.
            closed_ = overflowed_ = true;
            queue_.clear();
            bytes_ = 0;
            wake = wake_;
        } else {
            if (direct_ && !writing_ && queue_.empty() && framed_.empty()) {
                // The connection waits with nothing to write: this thread writes.
                if (auto rest = direct_(message, false)) {
                    if (rest->empty()) return true;
                    framed_ = std::move(*rest);
                    wake = wake_;
                    l.unlock();
                    if (wake) wake();
                    return true;
                }
            }
            // The connection takes the whole queue each time it looks, and
            // looks again before it waits: only the first message of a
            // backlog needs to wake it.
            if (queue_.empty() && framed_.empty()) wake = wake_;
            bytes_ += message.size();
            queue_.push_back(std::move(message));
        }
    }
    if (wake) wake();
    return !overflowed();
}

void Outbox::send_last(std::string message) {
    std::function<void()> wake;
    {
        std::lock_guard l(m_);
        if (closed_) return;
        if (direct_ && !writing_ && queue_.empty() && framed_.empty()) {
            if (auto rest = direct_(message, true)) {
                framed_ = std::move(*rest);
                end_written_ = true;
                message.clear();
            }
        }
        if (!message.empty()) {
            bytes_ += message.size();
            queue_.push_back(std::move(message));
        }
        closed_ = true;
        // The connection still ends its side (and goes on to its next request).
        wake = wake_;
    }
    if (wake) wake();
}

void Outbox::close() {
    std::function<void()> wake;
    {
        std::lock_guard l(m_);
        if (closed_) return;
        closed_ = true;
        wake = wake_;
    }
    if (wake) wake();
}

bool Outbox::closed() const {
    std::lock_guard l(m_);
    return closed_;
}

bool Outbox::overflowed() const {
    std::lock_guard l(m_);
    return overflowed_;
}

std::size_t Outbox::backlog() const {
    std::lock_guard l(m_);
    return bytes_;
}

Outbox::Batch Outbox::take() {
    std::lock_guard l(m_);
    Batch b;
    b.framed.swap(framed_);
    b.messages.swap(queue_);
    // Until the connection has written these, nothing may pass them.
    if (!b.framed.empty() || !b.messages.empty()) writing_ = true;
    bytes_ = 0;
    b.closed = closed_;
    b.end_written = end_written_;
    return b;
}

void Outbox::write_directly(DirectWrite write) {
    std::lock_guard l(m_);
    direct_ = std::move(write);
}

void Outbox::writing(bool on) {
    std::lock_guard l(m_);
    writing_ = on;
}

void Outbox::on_ready(std::function<void()> wake) {
    std::lock_guard l(m_);
    wake_ = std::move(wake);
}

std::string EventStream::message(std::string_view event, std::string_view data) {
    std::string out = "event: ";
    out += event;
    out += '\n';
    std::size_t start = 0;
    for (;;) {
        auto nl = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    out += '\n';
    return out;
}

}  // namespace brevane_lib::support::net
