#pragma once
// Connections to the local target: made on a loop of the registry, kept idle
// between requests per target and per loop (lane), and the reading of what
// an answer brought with its head.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "infrastructure/tunnel/io.hpp"

namespace brevane_lib::infrastructure::tunnel {

struct LocalConn {
    explicit LocalConn(const Executor& ex) : stream(ex) {}
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    // The answer's body is read into this, one piece at a time; it goes back
    // to the pool with the connection, so a request allocates none.
    std::unique_ptr<char[]> body_buffer;
    bool reused = false;
    // The loop its socket belongs to: a request that takes it runs there.
    std::size_t lane = 0;
};

inline constexpr std::size_t kBodyPiece = 64 * 1024;

// An idle pooled connection the peer has not closed meanwhile.
bool still_open(boost::beast::tcp_stream& s);

// Idle connections kept per target: as many as a busy public side keeps in
// use at once, so a burst does not open and close connections by the dozen.
inline constexpr std::size_t kIdleLocalConnections = 64;

// Shared by the loops of a session: each kept connection is listed under its
// own loop (its lane), and a request that takes one runs on that loop.
class LocalPool {
  public:
    explicit LocalPool(std::size_t lanes) : lanes_(std::max<std::size_t>(lanes, 1)) {}

    // A kept connection of one of the `count` lanes from `first` on, looked
    // at from the one `turn` names. With `check`, a connection the peer has
    // closed meanwhile is dropped, not taken: a peek, one system call, a
    // connection looked at.
    std::shared_ptr<LocalConn> take(const std::string& key, bool check, std::size_t first, std::size_t count,
                                    std::size_t turn = 0) {
        while (true) {
            std::shared_ptr<LocalConn> c;
            {
                std::lock_guard l(m_);
                auto it = idle_.find(key);
                if (it == idle_.end() || it->second.count == 0) return nullptr;
                auto& kept = it->second;
                for (std::size_t i = 0; i < count && !c; ++i) {
                    auto& list = kept.lanes[(first + (turn + i) % count) % lanes_];
                    if (list.empty()) continue;
                    c = std::move(list.back());
                    list.pop_back();
                    --kept.count;
                }
            }
            if (!c) return nullptr;
            if (!check || still_open(c->stream)) {
                c->reused = true;
                return c;
            }
        }
    }
    // When the pool is full, a connection of a lane that keeps fewer than
    // another still stays, and the oldest of the lane that keeps the most
    // goes: the relay's own lane keeps a few while the local threads' lanes
    // fill the pool after a burst, and a lone request after it would
    // otherwise connect anew every time.
    void give(const std::string& key, std::shared_ptr<LocalConn> c) {
        std::shared_ptr<LocalConn> dropped;  // closed once the lock is let go
        std::lock_guard l(m_);
        auto& kept = idle_[key];
        if (kept.lanes.empty()) kept.lanes.resize(lanes_);
        auto& mine = kept.lanes[c->lane % lanes_];
        if (kept.count >= kIdleLocalConnections) {
            auto most = std::max_element(kept.lanes.begin(), kept.lanes.end(),
                                         [](const auto& a, const auto& b) { return a.size() < b.size(); });
            if (most->size() <= mine.size() + 1) return;
            dropped = std::move(most->front());
            most->erase(most->begin());
            --kept.count;
        }
        mine.push_back(std::move(c));
        ++kept.count;
    }

  private:
    struct Kept {
        std::vector<std::vector<std::shared_ptr<LocalConn>>> lanes;
        std::size_t count = 0;
    };
    // A leaf lock: nothing else is locked under it, and a connection it
    // drops is closed after it is let go.
    std::mutex m_;
    std::size_t lanes_;
    std::unordered_map<std::string, Kept> idle_;
};

// A fresh connection to the local target on `ex`, trying each of the host's
// candidates in turn; the scope's cancel stops it.
boost::asio::awaitable<std::expected<std::shared_ptr<LocalConn>, std::string>> connect_local(
    Executor ex, std::string host, std::uint16_t port, std::shared_ptr<CancelScope> scope);

// Parses the body bytes the connection has already read, at most one piece,
// into `buf` without reading; the size taken. `ec` tells a malformed body.
std::size_t parse_buffered(boost::beast::http::response_parser<boost::beast::http::buffer_body>& parser,
                           LocalConn& conn, char* buf, boost::system::error_code& ec);

}  // namespace brevane_lib::infrastructure::tunnel
