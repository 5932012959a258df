#pragma once
// A small HTTP/1.1 server on loopback or any address: plain or TLS, a pool of
// I/O threads, and the limits of limits.hpp applied to every connection.
// Handlers run on a pool of their own, so a slow handler never stalls I/O.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/net/http_types.hpp"
#include "support/net/limits.hpp"
#include "support/net/router.hpp"

namespace brevane_lib::support::net {

// A server certificate and key, loaded once and shared by connections.
class TlsContext {
  public:
    static std::expected<std::shared_ptr<TlsContext>, std::string> from_pem_files(const std::filesystem::path& cert,
                                                                                  const std::filesystem::path& key);
    ~TlsContext();
    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    TlsContext();
    std::unique_ptr<Impl> impl_;
};

// What the head check decides, before any byte of a body is read.
struct HeadVerdict {
    std::optional<Response> refuse;  // answer this and read no body
    bool trusted = false;            // the connection showed its credentials
};
using HeadCheck = std::function<HeadVerdict(const Request&)>;

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port
    // A socket bound and listening already, which the server takes over (and
    // closes at its stop) in place of binding `address` and `port`.
    int listening_descriptor = -1;
    Limits limits;
    unsigned io_threads = 2;
    unsigned handler_threads = 4;
    // Handlers that never wait (they answer at once or hand the work on) run
    // on the connection's own thread: no hand-over to the pool and back.
    bool inline_handlers = false;
    std::shared_ptr<TlsContext> tls;        // null: plain HTTP
    HeadCheck head_check;                   // optional
    std::function<void()> on_thread_start;  // optional: runs first on every thread the server starts
    Handler handler;                        // e.g. a Router
};

struct ServerStats {
    std::size_t open_connections = 0;
    std::size_t evicted = 0;    // closed to make room for a newer connection
    std::size_t refused = 0;    // closed at once: every slot was busy or trusted
    std::size_t timed_out = 0;  // closed by a header, idle, body-rate or write limit
};

class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::expected<void, std::string> start();
    std::uint16_t port() const;
    // The listening socket's descriptor (for a hand-over to a program that
    // replaces this one), -1 before the start.
    int listening_descriptor() const;
    // Started, not stopped, and still accepting: false once the listening
    // socket failed for good.
    bool listening() const;
    // Stops accepting, lets answers under way finish (up to stop_grace),
    // closes every connection and joins every thread it started.
    void stop();
    ServerStats stats() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace brevane_lib::support::net
