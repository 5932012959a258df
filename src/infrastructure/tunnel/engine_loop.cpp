// An owner's engine: connects to the relay, registers its subdomain (a
// reclaimed one, or a new one when the relay forgot it), runs the session,
// and connects again with back-off (1 s doubling to 30 s) until stopped or
// given up; beside it, the statistics it sends the page once a second.
#include <algorithm>
#include <array>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/url/parse.hpp>

#include "infrastructure/tunnel/session.hpp"
#include "platform/app.hpp"
#include "platform/log.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace rt = support::runtime;
using asio::awaitable;

namespace {

struct Engine {
    platform::AppHandle* app;
    TunnelRegistry* registry;
    EngineInputs in;
    Executor ex;
    std::shared_ptr<CancelScope> token = std::make_shared<CancelScope>();
};

TunnelStatus status_of(std::string status, std::optional<std::string> message = std::nullopt) {
    TunnelStatus s;
    s.status = std::move(status);
    s.message = std::move(message);
    return s;
}

enum class Registration { registered, lost, fatal };

awaitable<std::pair<Registration, Control>> register_on(Engine& e, Relay& relay, std::string subdomain,
                                                        std::string key) {
    for (int tries = 0; tries < 3; ++tries) {
        Control reg;
        reg.type = "register";
        reg.subdomain = subdomain;
        reg.key = key;
        reg.agent = agent_text();
        if (!co_await relay.send_control(reg)) co_return std::pair{Registration::lost, Control{}};
        std::expected<Control, std::string> answer = std::unexpected(std::string());
        while (true) {
            beast::flat_buffer b;
            auto [ec, n] = co_await relay.ws().async_read(b, tuple_awaitable);
            if (ec) co_return std::pair{Registration::lost, Control{}};
            if (!relay.ws().got_text()) continue;
            auto d = b.cdata();
            answer = decode_control(std::string_view(static_cast<const char*>(d.data()), d.size()));
            break;
        }
        if (!answer) co_return std::pair{Registration::lost, Control{}};
        if (answer->type == "registered") co_return std::pair{Registration::registered, *answer};
        if (answer->type != "error") continue;
        Control fatal;
        if (answer->code == "session_expired") {
            if (auto db = rt::lock_app_db(*e.app); db)
                store_tunnel_identity(**db, e.in.owner, "", "", "", rt::now_ms());
            fatal.message = kSessionLimitError;
            co_return std::pair{Registration::fatal, fatal};
        }
        if (answer->code == "key_unknown") {
            key.clear();
            if (!e.in.explicit_subdomain) subdomain.clear();
            continue;
        }
        if (answer->code == "owner_mismatch") {
            if (e.in.explicit_subdomain) {
                fatal.message = "subdomain belongs to a different account";
                co_return std::pair{Registration::fatal, fatal};
            }
            subdomain.clear();
            key.clear();
            continue;
        }
        fatal.message = "register rejected (" + answer->code + "): " + answer->message;
        co_return std::pair{Registration::fatal, fatal};
    }
    co_return std::pair{Registration::lost, Control{}};
}

awaitable<bool> wait_for(Engine& e, std::chrono::seconds delay) {
    asio::steady_timer t(e.ex, delay);
    OnCancel hook(e.token, [&t] { t.cancel(); });
    co_await t.async_wait(tuple_awaitable);
    co_return !e.token->cancelled();
}

awaitable<void> run_engine(std::shared_ptr<Engine> e) {
    const std::string key = owner_key(e->in.owner);
    auto& app = *e->app;
    std::string subdomain = e->in.subdomain, reclaim = e->in.reclaim_key;
    auto delay = std::chrono::seconds(1);
    auto give_up = [&](const std::string& message) {
        e->in.ended->store(true);
        publish_tunnel_status(app, e->in.owner, status_of("error", message));
    };
    while (true) {
        if (e->token->cancelled()) {
            platform::log_info("tunnel", "run loop: cancelled owner=" + key);
            co_return;
        }
        publish_tunnel_status(app, e->in.owner, status_of("connecting"));
        std::string token = e->in.token_slot->read();
        if (token.empty()) co_return give_up("not signed in");
        std::string url = relay_url();
        if (auto u = boost::urls::parse_uri(url); !u || u->host().empty())
            co_return give_up(u ? "URL error: No host name in the URL" : "URL error: " + u.error().message());
        if (auto safe = check_relay_url(url); !safe) co_return give_up(safe.error());
        std::string auth = "Bearer " + token;
        if (!std::all_of(auth.begin(), auth.end(), [](char c) {
                auto b = static_cast<unsigned char>(c);
                return b == '\t' || (b >= 0x20 && b != 0x7F);
            }))
            co_return give_up("invalid id token");

        auto opened = co_await open_relay(e->ex, url, auth, e->registry->limits, e->token);
        if (e->token->cancelled()) co_return;
        bool lost = false;
        if (!opened) {
            if (opened.error().http_status == 401) co_return give_up("signed out (401)");
            publish_tunnel_status(app, e->in.owner, status_of("reconnecting", opened.error().text));
        } else {
            auto relay = *opened;
            OnCancel drop(e->token, [relay] { relay->drop(); });
            auto [outcome, answer] = co_await register_on(*e, *relay, subdomain, reclaim);
            if (e->token->cancelled()) co_return;
            if (outcome == Registration::fatal) {
                relay->drop();
                platform::log_info("tunnel", "serve: fatal owner=" + key + " msg=" + answer.message);
                co_return give_up(answer.message);
            }
            if (outcome == Registration::lost) {
                relay->drop();
                lost = true;
            } else {
                subdomain = answer.subdomain;
                reclaim = answer.key;
                if (auto db = rt::lock_app_db(app); db)
                    store_tunnel_identity(**db, e->in.owner, subdomain, reclaim, answer.url, rt::now_ms());
                std::int64_t zero = 0;
                e->in.online_since->compare_exchange_strong(zero, rt::now_ms());
                publish_tunnel_status(
                    app, e->in.owner,
                    online_status(answer.url.empty() ? answer.subdomain : answer.url, answer.subdomain));
                auto session = std::make_shared<Session>(Session{&app,
                                                                 e->registry,
                                                                 e->in.owner,
                                                                 e->in.local_host,
                                                                 e->in.local_port,
                                                                 relay,
                                                                 e->in.counters,
                                                                 e->token->child(),
                                                                 e->ex,
                                                                 {},
                                                                 {}});
                session->io = &e->registry->io();
                session->pool = std::make_unique<LocalPool>(session->lanes());
                auto [how, message] = co_await run_session(session, e->token);
                relay->drop();
                if (how == SessionEnd::cancelled) {
                    platform::log_info("tunnel", "serve: cancelled owner=" + key);
                    co_return;
                }
                if (how == SessionEnd::fatal) {
                    platform::log_info("tunnel", "serve: fatal owner=" + key + " msg=" + message);
                    co_return give_up(message);
                }
                lost = true;
            }
        }
        if (lost) {
            platform::log_info("tunnel", "serve: disconnected owner=" + key + ", reconnecting");
            delay = std::chrono::seconds(1);
        }
        if (!co_await wait_for(*e, delay)) co_return;
        delay = std::min(delay * 2, std::chrono::seconds(30));
    }
}

awaitable<void> emit_stats(std::shared_ptr<Engine> e) {
    std::optional<std::array<std::uint64_t, 7>> last;
    while (co_await wait_for(*e, std::chrono::seconds(1))) {
        const auto& c = *e->in.counters;
        std::array<std::uint64_t, 7> now = {static_cast<std::uint64_t>(e->in.online_since->load()),
                                            c.requests.load(),
                                            c.failed.load(),
                                            c.bytes_in.load(),
                                            c.bytes_out.load(),
                                            c.ws_opened.load(),
                                            c.ws_active.load()};
        if (last && *last == now) continue;
        last = now;
        emit_tunnel_event(*e->app, e->in.owner, "stats",
                          Json{{"onlineSince", static_cast<std::int64_t>(now[0])},
                               {"requests", now[1]},
                               {"failed", now[2]},
                               {"bytesIn", now[3]},
                               {"bytesOut", now[4]},
                               {"wsOpened", now[5]},
                               {"wsActive", now[6]}});
    }
}

}  // namespace

class EngineHandle {
  public:
    explicit EngineHandle(std::shared_ptr<Engine> e) : e_(std::move(e)) {}
    void stop() {
        auto e = e_;
        asio::post(e->ex, [e] { e->token->cancel(); });
    }

  private:
    std::shared_ptr<Engine> e_;
};

std::shared_ptr<EngineHandle> launch_engine(TunnelRegistry& registry, platform::AppHandle& app, EngineInputs in) {
    auto e = std::make_shared<Engine>(Engine{&app, &registry, std::move(in), registry.io().executor()});
    asio::co_spawn(e->ex, run_engine(e), asio::detached);
    asio::co_spawn(e->ex, emit_stats(e), asio::detached);
    return std::make_shared<EngineHandle>(e);
}

void stop_engine(const std::shared_ptr<EngineHandle>& engine) {
    if (engine) engine->stop();
}

}  // namespace brevane_lib::infrastructure::tunnel
