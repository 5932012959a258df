// The mock commands: mock servers and scenarios in the database, and the
// mock-runner children that serve them (start, stop, reload, configuration,
// status), each child's lines reaching the page as "mock://event".
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "commands/areas.gen.hpp"
#include "commands/args/mocks.gen.hpp"
#include "infrastructure/mock_runtime/mock_store.hpp"
#include "infrastructure/mock_runtime/runtime.hpp"
#include "infrastructure/tunnel/engine.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/process/spawn.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace mr = infrastructure::mock_runtime;
namespace tunnel = infrastructure::tunnel;

namespace {

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

// The runner: the program beside our executable, else Node.js running the
// script from the program's resources (the executable's folder here).
std::expected<std::vector<std::string>, std::string> locate_runner() {
    auto dir = executable_dir();
    if (dir) {
        auto program = *dir / "brevane-mock-runner";
        struct stat st {};
        if (::stat(program.c_str(), &st) == 0) return std::vector<std::string>{program.string()};
    }
    auto probe = support::process::spawn_program({"node", "--version"});
    if (!probe || support::process::wait_program(*probe) != 0)
        return std::unexpected(std::string("Node.js not found. Install Node.js 18+ and make sure `node` is on PATH."));
    if (!dir) return std::unexpected(std::string("the program's resource directory cannot be determined"));
    auto script = *dir / "runner" / "main.cjs";
    if (!std::filesystem::exists(script)) return std::unexpected("mock runner script not found at " + script.string());
    return std::vector<std::string>{"node", script.string()};
}

class AppMockHost : public mr::MockHost {
  public:
    explicit AppMockHost(platform::AppHandle& app) : app_(app) {}
    void emit(const std::string& mock_id, std::string_view ev, const mr::Json& payload) override {
        try {
            app_.emit("mock://event", mr::Json{{"mockId", mock_id}, {"ev", ev}, {"payload", payload}});
        } catch (...) {
            // The page may be gone; the runner goes on.
        }
    }
    std::expected<void, std::string> with_db(const std::function<void(infrastructure::db::Connection&)>& fn) override {
        auto conn = rt::lock_app_db(app_);
        if (!conn) return std::unexpected(conn.error());
        fn(**conn);
        return {};
    }
    std::expected<std::vector<std::string>, std::string> runner_command() override { return locate_runner(); }

  private:
    platform::AppHandle& app_;
};

// The area's state: the supervision, made on first use with the application
// handle it reports to.
struct MockArea {
    std::mutex m;
    std::shared_ptr<mr::MockRuntime> runtime;
};

std::weak_ptr<mr::MockRuntime>& live_runtime() {
    static std::weak_ptr<mr::MockRuntime> w;
    return w;
}

mr::MockRuntime& runtime(CommandCall& call) {
    auto& area = call.app().state<MockArea>();
    std::lock_guard lock(area.m);
    if (!area.runtime) {
        area.runtime = mr::MockRuntime::create(std::make_shared<AppMockHost>(call.app()));
        live_runtime() = area.runtime;
    }
    return *area.runtime;
}

Outcome status_answer(const std::expected<mr::RuntimeStatus, std::string>& st) {
    if (!st) return std::unexpected(st.error());
    return lib::ordered_answer(st->to_json());
}

Outcome nothing(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

Outcome share_answer(const std::expected<tunnel::TunnelStatus, std::string>& st) {
    if (!st) return std::unexpected(st.error());
    return lib::ordered_answer(tunnel::to_json(*st));
}

// Stops the mock's public share; whether one ran does not matter.
void stop_share(CommandCall& call, const std::string& mock_id) {
    if (tunnel::tunnel_registry(call.app()))
        (void)tunnel::stop_tunnel_engine(call.app(), tunnel::TunnelOwner::mock(mock_id));
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_mocks(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    area.manage<MockArea>();
    // A deleted workspace's running mocks are stopped with it.
    area.on_workspace_deleted([](const infrastructure::db::WorkspaceRowsRemoved& removed) {
        if (auto rt = live_runtime().lock())
            for (const auto& id : removed.mock_ids) (void)rt->stop_runner(id);
    });
    auto& table = area.commands();

    table.bind<cmd::load_mocks>([](CommandCall& call, const cmd::load_mocks::Args& a) -> Outcome {
        return on_app_db(call, [&](auto& c) { return ordered(mr::load_mocks(c, a.workspace_id)); });
    });
    table.bind<cmd::save_mock>([](CommandCall& call, const cmd::save_mock::Args& a) -> Outcome {
        auto saved = [&]() -> std::expected<mr::Announce, std::string> {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            return mr::save_mock(**conn, a.args, rt::now_ms());
        }();
        if (!saved) return std::unexpected(saved.error());
        if (saved->workspace_id) rt::emit_data_changed(call.app(), *saved->workspace_id, "mock", a.args.id);
        return Json(nullptr);
    });
    table.bind<cmd::delete_mock>([](CommandCall& call, const cmd::delete_mock::Args& a) -> Outcome {
        stop_share(call, a.id);
        return on_app_db(call, [&](auto& c) { return nothing(mr::delete_mock(c, a.id, rt::now_ms())); });
    });
    table.bind<cmd::load_mock_scenarios>([](CommandCall& call, const cmd::load_mock_scenarios::Args& a) -> Outcome {
        return on_app_db(call, [&](auto& c) { return ordered(mr::load_mock_scenarios(c, a.mock_id)); });
    });
    table.bind<cmd::save_mock_scenario>([](CommandCall& call, const cmd::save_mock_scenario::Args& a) -> Outcome {
        auto saved = [&]() -> std::expected<mr::Announce, std::string> {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            return mr::save_mock_scenario(**conn, a.args, rt::now_ms());
        }();
        if (!saved) return std::unexpected(saved.error());
        if (saved->workspace_id) rt::emit_data_changed(call.app(), *saved->workspace_id, "mock_scenario", a.args.id);
        return Json(nullptr);
    });
    table.bind<cmd::delete_mock_scenario>([](CommandCall& call, const cmd::delete_mock_scenario::Args& a) -> Outcome {
        return on_app_db(call, [&](auto& c) { return nothing(mr::delete_mock_scenario(c, a.id)); });
    });
    table.bind<cmd::get_mock_state>([](CommandCall& call, const cmd::get_mock_state::Args& a) -> Outcome {
        return on_app_db(call, [&](auto& c) { return ordered(mr::get_mock_state(c, a.id)); });
    });
    table.bind<cmd::clear_mock_state>([](CommandCall& call, const cmd::clear_mock_state::Args& a) -> Outcome {
        {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            if (auto r = mr::clear_mock_state_rows(**conn, a.id, a.session); !r) return std::unexpected(r.error());
        }
        return nothing(runtime(call).send_clear_state(a.id, a.session));
    });

    table.bind<cmd::start_mock>([](CommandCall& call, const cmd::start_mock::Args& a) -> Outcome {
        return status_answer(runtime(call).start(a.id, a.variables));
    });
    table.bind<cmd::stop_mock>([](CommandCall& call, const cmd::stop_mock::Args& a) -> Outcome {
        stop_share(call, a.id);
        return nothing(runtime(call).stop_runner(a.id));
    });
    table.bind<cmd::restart_mock>([](CommandCall& call, const cmd::restart_mock::Args& a) -> Outcome {
        return status_answer(runtime(call).restart(a.id));
    });
    table.bind<cmd::reload_mock>([](CommandCall& call, const cmd::reload_mock::Args& a) -> Outcome {
        return nothing(runtime(call).reload(a.id));
    });
    table.bind<cmd::set_mock_config>([](CommandCall& call, const cmd::set_mock_config::Args& a) -> Outcome {
        return nothing(runtime(call).send_config(a.id, a.config));
    });
    table.bind<cmd::get_mock_runtime>([](CommandCall& call, const cmd::get_mock_runtime::Args& a) -> Outcome {
        return status_answer(runtime(call).status(a.id));
    });

    // A share is one run of the tunnel engine for the mock, aimed at its runner's listener.
    table.bind<cmd::share_mock_start>([](CommandCall& call, const cmd::share_mock_start::Args& a) -> Outcome {
        auto port = runtime(call).running_port(a.mock_id);
        if (!port) return std::unexpected(std::string("the mock is not running"));
        // Only this mock's own listener may be published, never another local port.
        if (*port != a.local_port)
            return std::unexpected("port " + std::to_string(a.local_port) + " is not the port of this mock (" +
                                   std::to_string(*port) + ")");
        tunnel::StartTunnelRequest req{tunnel::TunnelOwner::mock(a.mock_id), "127.0.0.1", *port, a.subdomain};
        return share_answer(tunnel::start_tunnel_engine(call.app(), req, a.access_token));
    });
    table.bind<cmd::share_mock_stop>([](CommandCall& call, const cmd::share_mock_stop::Args& a) -> Outcome {
        return share_answer(tunnel::stop_tunnel_engine(call.app(), tunnel::TunnelOwner::mock(a.mock_id)));
    });
    table.bind<cmd::share_mock_set_token>([](CommandCall& call, const cmd::share_mock_set_token::Args& a) -> Outcome {
        return nothing(
            tunnel::set_tunnel_access_token(call.app(), tunnel::TunnelOwner::mock(a.mock_id), a.access_token));
    });
    table.bind<cmd::get_mock_share>([](CommandCall& call, const cmd::get_mock_share::Args& a) -> Outcome {
        return share_answer(tunnel::tunnel_runtime_status(call.app(), tunnel::TunnelOwner::mock(a.mock_id)));
    });
}
