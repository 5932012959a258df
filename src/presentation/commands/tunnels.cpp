// The tunnel commands: saved tunnels in the database, their engines in the
// tunnel registry, their request logs and replay. A command that names a
// tunnel checks that the tunnel is the given account's, as every other store
// does. The registry-wide commands work with owner keys, so they serve mock
// shares too; a mock share's key is checked as the mock commands check a
// mock (not by account).
#include "commands/areas.gen.hpp"
#include "commands/args/tunnels.gen.hpp"
#include "infrastructure/tunnel/engine.hpp"
#include "infrastructure/tunnel/store.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace tunnel = infrastructure::tunnel;

namespace {

Outcome status_answer(const std::expected<tunnel::TunnelStatus, std::string>& s) {
    if (!s) return std::unexpected(s.error());
    return lib::ordered_answer(tunnel::to_json(*s));
}

// The caller's own tunnel, or a tunnel nobody stores (a stop or status of a
// tunnel deleted meanwhile still works).
std::expected<void, std::string> own_tunnel(CommandCall& call, const std::string& id, const std::string& account_id) {
    auto db = rt::lock_app_db(call.app());
    if (!db) return std::unexpected(db.error());
    return tunnel::require_tunnel_owner(**db, id, account_id);
}

// An owner key the caller may read or clear the request log of.
std::expected<void, std::string> own_key(CommandCall& call, const std::string& key, const std::string& account_id) {
    if (tunnel::is_mock_key(key)) return {};
    return own_tunnel(call, key, account_id);
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_tunnels(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    area.manage<tunnel::TunnelRegistry>();
    area.on_exit(lib::step_order::kStopTunnels, [](platform::AppHandle& app) { tunnel::stop_all_tunnels(app); });

    table.bind<cmd::tunnel_list>([](CommandCall& call, const cmd::tunnel_list::Args& a) -> Outcome {
        return on_app_db(call, [&](infrastructure::db::Connection& c) -> Outcome {
            auto list = tunnel::list_tunnels(c, a.account_id);
            if (!list) return std::unexpected(list.error());
            nlohmann::ordered_json out = nlohmann::ordered_json::array();
            for (const auto& r : *list) out.push_back(tunnel::to_json(r));
            return lib::ordered_answer(out);
        });
    });

    table.bind<cmd::tunnel_save>([](CommandCall& call, const cmd::tunnel_save::Args& a) -> Outcome {
        auto& app = call.app();
        return on_app_db(call, [&](infrastructure::db::Connection& c) -> Outcome {
            auto status = [&](const std::string& id) -> std::expected<std::string, std::string> {
                auto s = tunnel::tunnel_runtime_status(app, tunnel::TunnelOwner::tunnel(id));
                if (!s) return std::unexpected(s.error());
                return s->status;
            };
            auto saved = tunnel::save_tunnel(c, a.args, status, rt::now_ms());
            if (!saved) return std::unexpected(saved.error());
            return lib::ordered_answer(tunnel::to_json(*saved));
        });
    });

    table.bind<cmd::tunnel_delete>([](CommandCall& call, const cmd::tunnel_delete::Args& a) -> Outcome {
        if (auto own = own_tunnel(call, a.id, a.account_id); !own) return std::unexpected(own.error());
        (void)tunnel::stop_tunnel_engine(call.app(), tunnel::TunnelOwner::tunnel(a.id));
        return on_app_db(call,
                         [&](infrastructure::db::Connection& c) { return done(tunnel::delete_tunnel_row(c, a.id)); });
    });

    table.bind<cmd::tunnel_start>([](CommandCall& call, const cmd::tunnel_start::Args& a) -> Outcome {
        tunnel::TunnelTarget target;
        {
            auto db = rt::lock_app_db(call.app());
            if (!db) return std::unexpected(db.error());
            bool exists = false;
            if (auto own = tunnel::require_tunnel_owner(**db, a.id, a.account_id, &exists); !own)
                return std::unexpected(own.error());
            auto t = tunnel::load_tunnel_target(**db, a.id);
            if (!t) return std::unexpected(t.error());
            target = std::move(*t);
        }
        tunnel::StartTunnelRequest req{tunnel::TunnelOwner::tunnel(a.id), target.local_host, target.local_port,
                                       std::nullopt};
        if (!target.requested_subdomain.empty()) req.requested_subdomain = target.requested_subdomain;
        return status_answer(tunnel::start_tunnel_engine(call.app(), req, a.access_token));
    });

    table.bind<cmd::tunnel_stop>([](CommandCall& call, const cmd::tunnel_stop::Args& a) -> Outcome {
        if (auto own = own_tunnel(call, a.id, a.account_id); !own) return std::unexpected(own.error());
        return status_answer(tunnel::stop_tunnel_engine(call.app(), tunnel::TunnelOwner::tunnel(a.id)));
    });

    table.bind<cmd::tunnel_set_token>([](CommandCall& call, const cmd::tunnel_set_token::Args& a) -> Outcome {
        if (auto own = own_tunnel(call, a.id, a.account_id); !own) return std::unexpected(own.error());
        return done(tunnel::set_tunnel_access_token(call.app(), tunnel::TunnelOwner::tunnel(a.id), a.access_token));
    });

    table.bind<cmd::tunnel_get_status>([](CommandCall& call, const cmd::tunnel_get_status::Args& a) -> Outcome {
        if (auto own = own_tunnel(call, a.id, a.account_id); !own) return std::unexpected(own.error());
        return status_answer(tunnel::tunnel_runtime_status(call.app(), tunnel::TunnelOwner::tunnel(a.id)));
    });

    // The account's running tunnels and every mock share; the registry lock is
    // let go before the database tells whose each tunnel is.
    table.bind<cmd::tunnel_status_all>([](CommandCall& call, const cmd::tunnel_status_all::Args& a) -> Outcome {
        auto all = tunnel::tunnel_status_all(call.app());
        if (!all) return std::unexpected(all.error());
        auto db = rt::lock_app_db(call.app());
        if (!db) return std::unexpected(db.error());
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [key, status] : *all) {
            if (!tunnel::is_mock_key(key)) {
                bool stored = false;
                auto own = tunnel::require_tunnel_owner(**db, key, a.account_id, &stored);
                if (!own && own.error() != tunnel::kTunnelNotFound) return std::unexpected(own.error());
                if (!own || !stored) continue;
            }
            out[key] = tunnel::to_json(status);
        }
        return lib::ordered_answer(out);
    });

    table.bind<cmd::tunnel_request_bodies>([](CommandCall& call, const cmd::tunnel_request_bodies::Args& a) -> Outcome {
        if (auto own = own_key(call, a.key, a.account_id); !own) return std::unexpected(own.error());
        auto bodies = tunnel::tunnel_request_bodies(call.app(), a.key, a.id);
        if (!bodies) return Json(nullptr);
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["requestBody"] = bodies->request_body;
        out["responseBody"] = bodies->response_body;
        return lib::ordered_answer(out);
    });

    table.bind<cmd::tunnel_requests>([](CommandCall& call, const cmd::tunnel_requests::Args& a) -> Outcome {
        if (auto own = own_key(call, a.key, a.account_id); !own) return std::unexpected(own.error());
        if (!tunnel::tunnel_registry(call.app())) return std::unexpected(std::string("tunnels are not set up"));
        return platform::json_text_answer(tunnel::tunnel_request_log_text(call.app(), a.key));
    });

    table.bind<cmd::tunnel_watch_traffic>([](CommandCall& call, const cmd::tunnel_watch_traffic::Args& a) -> Outcome {
        if (!tunnel::tunnel_registry(call.app())) return std::unexpected(std::string("tunnels are not set up"));
        tunnel::watch_tunnel_traffic(call.app(), a.watching);
        return Json(nullptr);
    });

    table.bind<cmd::tunnel_clear_requests>([](CommandCall& call, const cmd::tunnel_clear_requests::Args& a) -> Outcome {
        if (auto own = own_key(call, a.key, a.account_id); !own) return std::unexpected(own.error());
        tunnel::tunnel_clear_requests(call.app(), a.key);
        return Json(nullptr);
    });

    table.bind<cmd::tunnel_replay>([](CommandCall& call, const cmd::tunnel_replay::Args& a) -> Outcome {
        tunnel::TunnelTarget target;
        {
            auto db = rt::lock_app_db(call.app());
            if (!db) return std::unexpected(db.error());
            if (auto own = tunnel::require_tunnel_owner(**db, a.id, a.account_id); !own)
                return std::unexpected(own.error());
            auto t = tunnel::load_tunnel_target(**db, a.id);
            if (!t) return std::unexpected(t.error());
            target = std::move(*t);
        }
        auto* registry = tunnel::tunnel_registry(call.app());
        if (!registry) return std::unexpected(std::string("tunnels are not set up"));
        return lib::ordered_answer(tunnel::to_json(tunnel::replay_to_local_target(*registry, target, a.request)));
    });
}
