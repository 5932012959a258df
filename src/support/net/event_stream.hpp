#pragma once
// An outgoing stream of server-sent events (or WebSocket messages): any
// thread sends, the connection writes. The backlog is bounded: a reader that
// cannot keep up is dropped, not buffered without end.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brevane_lib::support::net {

class Outbox {
  public:
    explicit Outbox(std::size_t max_backlog) : max_backlog_(max_backlog) {}
    virtual ~Outbox() = default;

    // False when the stream is closed, or when this message would pass the
    // backlog (the stream is then closed as too slow).
    bool send(std::string message);
    void close();
    // The last message, then the close: written at once with the stream's
    // end where the sender may write itself (see write_directly), so the
    // reader has both without waiting for the connection's thread.
    void send_last(std::string message);
    bool closed() const;
    bool overflowed() const;
    std::size_t backlog() const;

    // The connection's side.
    struct Batch {
        std::string framed;  // bytes already framed, written before the messages
        std::deque<std::string> messages;
        bool closed = false;
        bool end_written = false;  // the stream's end went out with the last message
    };
    Batch take();
    // Called (from any thread) when a send finds the queue empty, and on close:
    // the connection must take() after each wake-up and before each wait.
    void on_ready(std::function<void()> wake);
    // A connection idle between its writes may let a sender write itself, on
    // the sender's thread, without waking the connection's: `write` frames the
    // message and writes what the socket takes at once, and gives back the
    // framed bytes it could not write (all of them when it wrote nothing;
    // none to say the message could not go this way). The connection writes
    // those first. It runs under the outbox's lock, so the connection brackets
    // each write of its own with writing(true) and writing(false); nullptr
    // ends the direct writes (after any under way).
    // With `last`, the stream's end follows the message.
    using DirectWrite = std::function<std::optional<std::string>(std::string_view message, bool last)>;
    void write_directly(DirectWrite write);
    void writing(bool on);

  private:
    mutable std::mutex m_;
    DirectWrite direct_;
    bool writing_ = false;
    bool end_written_ = false;
    std::string framed_;
    std::deque<std::string> queue_;
    std::size_t bytes_ = 0;
    std::size_t max_backlog_;
    bool closed_ = false;
    bool overflowed_ = false;
    std::function<void()> wake_;
};

class EventStream : public Outbox {
  public:
    using Outbox::Outbox;
    // "event: NAME\ndata: DATA\n\n" (each line of data as its own data line).
    static std::string message(std::string_view event, std::string_view data);
};

}  // namespace brevane_lib::support::net
