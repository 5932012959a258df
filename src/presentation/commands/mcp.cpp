// The MCP endpoint's commands: its settings and token, start, stop and
// status, the page's registration and answers, and the registration with
// the assistant's command-line tool. The endpoint starts with the program
// when it was on, and stops first at exit.
#include "commands/areas.gen.hpp"
#include "commands/args/mcp.gen.hpp"
#include "app_context.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/http/in_flight.hpp"
#include "infrastructure/mcp/claude_cli.hpp"
#include "infrastructure/mcp/endpoint.hpp"
#include "infrastructure/mcp/settings.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/databases.hpp"
#include "support/diag/diag.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace mcp = infrastructure::mcp;
namespace rt = support::runtime;

namespace {

infrastructure::app_auth::CredentialStore& store() { return infrastructure::app_auth::account_credential_store(); }

mcp::McpState& mcp_state(platform::AppHandle& app) { return app.state<mcp::McpState>(); }

// The bridge, able to stop what a page that went away left running: the
// requests it sent and the queries it ran for the call, by the ids it gave them.
std::shared_ptr<mcp::McpBridge> serving_bridge(platform::AppHandle& app) {
    auto bridge = mcp_state(app).bridge(app);
    bridge->set_abandon_hook([&app](const std::string& call_id) {
        const auto prefix = mcp::call_work_prefix(call_id);
        app.state<infrastructure::http::InFlightRequests>().cancel_prefixed(prefix);
        app.state<DatabaseSessions>().assistant_calls.cancel_prefixed(prefix);
    });
    return bridge;
}

// A page that goes without its word (a crashed or killed tab, a closed
// browser) is released when its connection to the program closes, as its
// own release would: a reloaded page is another host, so nothing is lost.
void tie_host_to_page(CommandCall& call, const std::shared_ptr<mcp::McpBridge>& bridge, const std::string& host_id) {
    const auto& connection = call.page_connection();
    if (!connection || host_id.empty()) return;
    std::weak_ptr<mcp::McpBridge> weak = bridge;
    connection->on_close("mcp-host:" + host_id, [weak, host_id] {
        if (auto b = weak.lock()) b->release_host(host_id);
    });
}

std::string app_version(platform::AppHandle& app) {
    if (const auto* ctx = app.app_context()) return ctx->package.version.text();
    return support::diag::app_version();
}

Outcome status_answer(const mcp::McpStatus& s) { return lib::ordered_answer(mcp::status_json(s)); }

Outcome put_enabled(CommandCall& call, std::string_view value) {
    return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
        return done(mcp::mcp_setting_put(conn, mcp::kEnabledKey, value));
    });
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_mcp(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    area.manage<mcp::McpState>();

    // After the credential store has been chosen: the token lives there.
    area.on_started(lib::step_order::kMcpAutoStart, [](platform::AppHandle& app) {
        bool enabled = false;
        {
            auto conn = rt::lock_app_db(app);
            if (!conn) return platform::log_error("mcp", "ensure_token failed: " + conn.error());
            if (auto t = mcp::ensure_mcp_token(**conn, store()); !t)
                return platform::log_error("mcp", "ensure_token failed: " + t.error());
            enabled = mcp::mcp_flag(**conn, mcp::kEnabledKey);
        }
        if (!enabled) return;
        platform::AppHandle* handle = &app;
        app.spawn([handle] {
            auto r = mcp::start_mcp_server(mcp_state(*handle), *handle, store(), app_version(*handle));
            if (!r) platform::log_error("mcp", "failed to auto-start on launch: " + r.error());
        });
    });
    area.on_exit(lib::step_order::kStopMcp, [](platform::AppHandle& app) {
        if (auto* s = app.try_state<mcp::McpState>()) mcp::stop_mcp_server(*s);
    });

    table.bind<cmd::mcp_status>([](CommandCall& call, const cmd::mcp_status::Args&) -> Outcome {
        return status_answer(mcp::mcp_status_snapshot(mcp_state(call.app()), call.app()));
    });

    table.bind<cmd::mcp_start>([](CommandCall& call, const cmd::mcp_start::Args&) -> Outcome {
        if (auto put = put_enabled(call, "1"); !put) return put;
        auto r = mcp::start_mcp_server(mcp_state(call.app()), call.app(), store(), app_version(call.app()));
        if (!r) return std::unexpected(r.error());
        return status_answer(*r);
    });

    table.bind<cmd::mcp_stop>([](CommandCall& call, const cmd::mcp_stop::Args&) -> Outcome {
        if (auto put = put_enabled(call, "0"); !put) return put;
        mcp::stop_mcp_server(mcp_state(call.app()));
        return status_answer(mcp::mcp_status_snapshot(mcp_state(call.app()), call.app()));
    });

    table.bind<cmd::mcp_regenerate_token>([](CommandCall& call, const cmd::mcp_regenerate_token::Args&) -> Outcome {
        std::string token;
        {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            auto t = mcp::store_new_mcp_token(**conn, store());
            if (!t) return std::unexpected(t.error());
            token = std::move(*t);
        }
        mcp::set_mcp_server_token(mcp_state(call.app()), token);
        return Json(token);
    });

    table.bind<cmd::mcp_get_token>([](CommandCall& call, const cmd::mcp_get_token::Args&) -> Outcome {
        return on_app_db(call, [](infrastructure::db::Connection& conn) -> Outcome {
            auto t = mcp::ensure_mcp_token(conn, store());
            if (!t) return std::unexpected(t.error());
            return Json(*t);
        });
    });

    table.bind<cmd::mcp_register_tools>([](CommandCall& call, const cmd::mcp_register_tools::Args& a) -> Outcome {
        auto bridge = serving_bridge(call.app());
        bridge->store_registration(a.registration);
        // A page that names itself as it registers may be handed calls (first
        // those no page holds: a page that just loaded missed the calls sent
        // before it listened), the ready pages before it.
        if (a.host_id && !a.host_id->empty()) {
            bridge->add_host(*a.host_id);
            tie_host_to_page(call, bridge, *a.host_id);
        }
        return Json(nullptr);
    });

    table.bind<cmd::mcp_host_ready>([](CommandCall& call, const cmd::mcp_host_ready::Args& a) -> Outcome {
        auto bridge = serving_bridge(call.app());
        bridge->host_ready(a.host_id);
        // Said again over a connection that replaced a dropped one: released with this one.
        tie_host_to_page(call, bridge, a.host_id);
        return Json(nullptr);
    });

    table.bind<cmd::mcp_return_call>([](CommandCall& call, const cmd::mcp_return_call::Args& a) -> Outcome {
        serving_bridge(call.app())->return_call(a.call_id, a.host_id);
        return Json(nullptr);
    });

    table.bind<cmd::mcp_release_host>([](CommandCall& call, const cmd::mcp_release_host::Args& a) -> Outcome {
        serving_bridge(call.app())->release_host(a.host_id);
        return Json(nullptr);
    });

    table.bind<cmd::mcp_call_started>([](CommandCall& call, const cmd::mcp_call_started::Args& a) -> Outcome {
        mcp_state(call.app()).bridge(call.app())->mark_started(a.call_id, a.host_id);
        return Json(nullptr);
    });

    table.bind<cmd::mcp_call_result>([](CommandCall& call, const cmd::mcp_call_result::Args& a) -> Outcome {
        mcp::UiAnswer answer = a.ok ? mcp::UiAnswer(a.result ? *a.result : Json(nullptr))
                                    : mcp::UiAnswer(std::unexpected(a.error.value_or("tool call failed")));
        if (!mcp_state(call.app()).bridge(call.app())->complete_bridge_call(a.call_id, std::move(answer)))
            platform::log_write(platform::LogLevel::Debug, "mcp",
                                "mcp_call_result: no pending call for call_id=" + a.call_id + " (already timed out?)");
        return Json(nullptr);
    });

    table.bind<cmd::mcp_add_to_claude_code>(
        [](CommandCall& call, const cmd::mcp_add_to_claude_code::Args& a) -> Outcome {
            std::uint16_t port = 0;
            std::string token;
            {
                auto conn = rt::lock_app_db(call.app());
                if (!conn) return std::unexpected(conn.error());
                port = mcp::mcp_port_setting(**conn);
                auto t = mcp::ensure_mcp_token(**conn, store());
                if (!t) return std::unexpected(t.error());
                token = std::move(*t);
            }
            auto r = mcp::add_to_claude_code(port, token, a.scope);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });

    table.bind<cmd::mcp_remove_from_claude_code>(
        [](CommandCall&, const cmd::mcp_remove_from_claude_code::Args& a) -> Outcome {
            auto r = mcp::remove_from_claude_code(a.scope);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
}
