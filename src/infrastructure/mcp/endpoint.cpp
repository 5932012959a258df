#include "infrastructure/mcp/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "infrastructure/mcp/settings.hpp"
#include "platform/app.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::mcp {

using platform::log_write;
using platform::LogLevel;

OrderedJson status_json(const McpStatus& s) {
    OrderedJson j;
    j["status"] = s.status;
    j["port"] = s.port ? OrderedJson(*s.port) : OrderedJson(nullptr);
    j["requestedPort"] = s.requested_port;
    j["enabled"] = s.enabled;
    j["allowDeletes"] = s.allow_deletes;
    j["registeredTools"] = s.registered_tools;
    j["message"] = s.message ? OrderedJson(*s.message) : OrderedJson(nullptr);
    j["url"] = s.url ? OrderedJson(*s.url) : OrderedJson(nullptr);
    return j;
}

McpState::~McpState() { stop_mcp_server(*this); }

std::shared_ptr<McpBridge> McpState::bridge(platform::AppHandle& app) {
    std::lock_guard l(bridge_m_);
    if (!bridge_) {
        platform::AppHandle* handle = &app;
        bridge_ = std::make_shared<McpBridge>(
            [handle](std::string_view event, std::string payload) -> std::expected<void, std::string> {
                handle->emit_to("main", event, platform::json_text_answer(std::move(payload)));
                return {};
            });
    }
    return bridge_;
}

std::shared_ptr<McpBridge> McpState::bridge_if_made() const {
    std::lock_guard l(bridge_m_);
    return bridge_;
}

void McpState::use_bridge(std::shared_ptr<McpBridge> b) {
    std::lock_guard l(bridge_m_);
    bridge_ = std::move(b);
}

std::optional<std::string> bind_failure(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> out;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        int e = errno;
        out = "failed to bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e) + " (os error " +
              std::to_string(e) + ")";
    }
    ::close(fd);
    return out;
}

std::expected<McpStatus, std::string> start_mcp_server(McpState& state, platform::AppHandle& app,
                                                       app_auth::CredentialStore& store, const std::string& version) {
    bool already = false;
    {
        std::lock_guard l(state.slot_m_);
        if (state.running_ && state.running_->server->listening()) {
            already = true;
            log_write(LogLevel::Debug, kLogTarget,
                      "start() called while already running on port " + std::to_string(state.running_->port));
        }
    }
    if (already) return mcp_status_snapshot(state, app);
    std::uint16_t port = 0;
    std::string token;
    {
        auto conn = support::runtime::lock_app_db(app);
        if (!conn) return std::unexpected(conn.error());
        port = mcp_port_setting(**conn);
        auto t = ensure_mcp_token(**conn, store);
        if (!t) return std::unexpected(t.error());
        token = std::move(*t);
    }
    state.token->set(token);
    auto bridge = state.bridge(app);
    auto router = build_mcp_router(McpHandler{version, bridge}, state.token, port, state.transport);

    net::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = port;
    o.limits = router.limits;
    o.head_check = router.head_check;
    o.handler = router.handler;
    // Every request is bookkeeping under a lock and at most an event to the
    // page; none waits, so it runs where it was read, on the one thread that
    // reads and writes every connection: a second thread would only take
    // each request over from the first (a wake-up per call).
    o.io_threads = 1;
    o.inline_handlers = true;
    o.handler_threads = 1;
    auto server = std::make_unique<net::Server>(std::move(o));

    // A listener of an earlier start that died is cleared away first.
    std::unique_ptr<RunningEndpoint> dead;
    {
        std::lock_guard l(state.slot_m_);
        dead = std::move(state.running_);
    }
    if (dead) {
        dead->router.shutdown();
        dead->server->stop();
        dead.reset();
    }

    if (auto started = server->start(); !started) {
        auto message =
            bind_failure(port).value_or("failed to bind 127.0.0.1:" + std::to_string(port) + ": " + started.error());
        router.shutdown();
        {
            std::lock_guard l(state.slot_m_);
            state.last_error_ = message;
        }
        log_write(LogLevel::Error, kLogTarget, message);
        return std::unexpected(message);
    }
    auto bound = server->port() ? server->port() : port;
    {
        std::lock_guard l(state.slot_m_);
        if (state.running_) {
            // Another start won the race: that listener serves, this one goes.
            router.shutdown();
            server->stop();
        } else {
            state.running_ = std::make_unique<RunningEndpoint>(RunningEndpoint{std::move(server), router, bound});
            state.last_error_.reset();
        }
    }
    log_write(LogLevel::Info, kLogTarget, "listening on http://127.0.0.1:" + std::to_string(bound) + "/mcp");
    return mcp_status_snapshot(state, app);
}

void stop_mcp_server(McpState& state) {
    std::unique_ptr<RunningEndpoint> running;
    {
        std::lock_guard l(state.slot_m_);
        running = std::move(state.running_);
        state.last_error_.reset();
    }
    if (running) {
        running->router.shutdown();
        running->server->stop();
        log_write(LogLevel::Info, kLogTarget, "server cancelled");
        log_write(LogLevel::Info, kLogTarget, "stopped");
    }
}

void set_mcp_server_token(McpState& state, std::string token) { state.token->set(std::move(token)); }

McpStatus mcp_status_snapshot(McpState& state, platform::AppHandle& app) {
    McpStatus s;
    if (auto conn = support::runtime::lock_app_db(app)) {
        s.enabled = mcp_flag(**conn, kEnabledKey);
        s.requested_port = mcp_port_setting(**conn);
        s.allow_deletes = mcp_flag(**conn, kAllowDeletesKey);
    }
    if (auto b = state.bridge_if_made()) s.registered_tools = b->registered_tools();
    std::unique_ptr<RunningEndpoint> dead;
    {
        std::lock_guard l(state.slot_m_);
        if (state.running_ && !state.running_->server->listening()) {
            // The listener stopped accepting on its own: say so, and let the
            // next start bind afresh.
            state.last_error_ = "the MCP endpoint on 127.0.0.1:" + std::to_string(state.running_->port) +
                                " stopped accepting connections";
            log_write(LogLevel::Error, kLogTarget, "server task exited with error: " + *state.last_error_);
            dead = std::move(state.running_);
        }
        if (state.running_) {
            s.status = "running";
            s.port = state.running_->port;
            s.url = "http://127.0.0.1:" + std::to_string(state.running_->port) + "/mcp";
        } else if (state.last_error_) {
            s.status = "error";
            s.message = state.last_error_;
        } else {
            s.status = "stopped";
        }
    }
    if (dead) {
        dead->router.shutdown();
        dead->server->stop();
    }
    return s;
}

}  // namespace brevane_lib::infrastructure::mcp
