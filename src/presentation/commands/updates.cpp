// Updates of the program: the check against the release endpoints, the
// resumable download of the offered package, its signature check, the
// install beside the running copy and the removal of old packages.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "commands/areas.gen.hpp"
#include "commands/args/updates.gen.hpp"
#include "app_context.hpp"
#include "infrastructure/updates/check.hpp"
#include "infrastructure/updates/download.hpp"
#include "infrastructure/updates/install.hpp"
#include "infrastructure/updates/release.hpp"
#include "infrastructure/updates/signature.hpp"
#include "lib/area.hpp"
#include "platform/application.hpp"
#include "platform/crash_stack.hpp"
#include "platform/log.hpp"
#include "presentation/commands/shell.hpp"
#include "support/version/version.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace up = infrastructure::updates;

namespace {

constexpr const char* kProgressEvent = "brevane://update-progress";
constexpr const char* kNoMatch = "no checked update matches this version";

// A check and a download wait on the network for seconds to minutes, so each
// runs on a thread of its own instead of holding one of the few workers every
// other command shares; a page that asks while one is under way is answered
// with its outcome (several page tabs each check as they start).
using Answer = std::function<void(Outcome)>;

struct UpdatesShared {
    std::mutex pending_m;
    std::optional<up::UpdateRecord> pending;
    std::mutex runs_m;
    std::optional<std::vector<Answer>> check;         // the waiters of the check under way
    std::map<std::string, std::vector<Answer>> jobs;  // the waiters of each version's download
};

struct UpdatesState {
    std::shared_ptr<UpdatesShared> shared = std::make_shared<UpdatesShared>();
};

UpdatesState& state_of(CommandCall& call) { return call.app().state<UpdatesState>(); }

std::string running_version(CommandCall& call) {
    if (const auto* ctx = call.app().app_context()) return ctx->package.version.text();
    return BREVANE_VERSION;
}

// The release endpoints and the update key of the built-in configuration;
// BREVANE_UPDATE_URL and BREVANE_UPDATE_PUBKEY replace them (the local
// release stand-in, tests).
std::vector<std::string> endpoints(CommandCall& call) {
    if (const char* u = std::getenv("BREVANE_UPDATE_URL"); u && *u) return {u};
    if (const auto* ctx = call.app().app_context()) return ctx->update_endpoints();
    return {};
}

std::string pubkey(CommandCall& call) {
    if (const char* k = std::getenv("BREVANE_UPDATE_PUBKEY"); k && *k) return k;
    if (const auto* ctx = call.app().app_context()) return ctx->update_pubkey();
    return "";
}

std::expected<up::UpdateRecord, std::string> pending_update_for_version(CommandCall& call, const std::string& version) {
    auto& s = *state_of(call).shared;
    std::lock_guard l(s.pending_m);
    if (!s.pending || s.pending->version != version) return std::unexpected(std::string(kNoMatch));
    return *s.pending;
}

std::filesystem::path updates_dir(CommandCall& call) { return call.app().paths().app_data_dir / "updates"; }

Json update_info(const up::UpdateRecord& r) {
    nlohmann::ordered_json j;
    j["version"] = r.version;
    j["notes"] = r.notes ? nlohmann::ordered_json(*r.notes) : nlohmann::ordered_json(nullptr);
    j["date"] = r.date ? nlohmann::ordered_json(*r.date) : nlohmann::ordered_json(nullptr);
    return lib::ordered_answer(j);
}

std::expected<void, std::string> run_download(platform::AppHandle& app, const std::filesystem::path& dir,
                                              const std::string& key, const up::UpdateRecord& record) {
    up::remove_other_versions(dir, record.version);
    const auto folder = dir / record.version;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    up::DownloadHooks hooks;
    hooks.progress = [&app](const nlohmann::ordered_json& p) { app.emit_ordered(kProgressEvent, p); };
    hooks.verify = [&](const std::string& bytes) {
        return up::verify_update_signature(bytes, record.signature, key, record.version);
    };
    return up::download_package(record, folder, hooks);
}

// Answers every waiter; nothing of the shared state is touched after.
void answer_all(std::vector<Answer> waiting, const Outcome& out) {
    for (auto& a : waiting) a(out);
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_updates(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    area.manage<UpdatesState>();
    auto& table = area.commands();

    table.bind<cmd::update_check>([](CommandCall& call, const cmd::update_check::Args&) -> Outcome {
        // A packaged install is updated by its package manager: nothing is
        // fetched and an earlier offer stays as it was.
        if (app_is_packaged()) return Json(nullptr);
        auto shared = state_of(call).shared;
        auto answer = call.answer_later();
        {
            std::lock_guard l(shared->runs_m);
            if (shared->check) {
                shared->check->push_back(std::move(answer));
                return Json(nullptr);
            }
            shared->check.emplace().push_back(std::move(answer));
        }
        std::thread([shared, urls = endpoints(call), version = running_version(call)] {
            platform::install_crash_stack_for_this_thread();
            auto r = up::check_endpoints(urls, version);
            Outcome out = Json(nullptr);
            if (!r) {
                out = std::unexpected(r.error());
            } else {
                std::lock_guard l(shared->pending_m);
                shared->pending = *r;
                if (*r) out = update_info(**r);
            }
            std::vector<Answer> waiting;
            {
                std::lock_guard l(shared->runs_m);
                waiting = std::move(*shared->check);
                shared->check.reset();
            }
            answer_all(std::move(waiting), out);
        }).detach();
        return Json(nullptr);
    });

    table.bind<cmd::update_download>([](CommandCall& call, const cmd::update_download::Args&) -> Outcome {
        auto version = call.text("version");
        if (!version) return std::unexpected(version.error());
        auto record = pending_update_for_version(call, *version);
        if (!record) return std::unexpected(record.error());
        auto shared = state_of(call).shared;
        auto answer = call.answer_later();
        {
            std::lock_guard l(shared->runs_m);
            auto [it, first] = shared->jobs.try_emplace(*version);
            it->second.push_back(std::move(answer));
            if (!first) return Json(nullptr);
        }
        std::thread([shared, app = &call.app(), dir = updates_dir(call), key = pubkey(call), record = *record] {
            platform::install_crash_stack_for_this_thread();
            auto r = run_download(*app, dir, key, record);
            Outcome out = Json(nullptr);
            if (!r) out = std::unexpected(r.error());
            std::vector<Answer> waiting;
            {
                std::lock_guard l(shared->runs_m);
                auto it = shared->jobs.find(record.version);
                waiting = std::move(it->second);
                shared->jobs.erase(it);
            }
            answer_all(std::move(waiting), out);
        }).detach();
        return Json(nullptr);
    });

    table.bind<cmd::update_install>([](CommandCall& call, const cmd::update_install::Args&) -> Outcome {
        auto version = call.text("version");
        if (!version) return std::unexpected(version.error());
        auto record = pending_update_for_version(call, *version);
        if (!record) return std::unexpected(record.error());
        const auto package = updates_dir(call) / record->version / up::update_file_name(record->download_url);
        auto bytes = up::read_whole_file(package);
        if (!bytes) return std::unexpected("update payload missing: " + bytes.error());
        if (auto v = up::verify_update_signature(*bytes, record->signature, pubkey(call), record->version); !v)
            return std::unexpected(v.error());
        std::string exe = "/proc/self/exe";
        if (const char* e = std::getenv("BREVANE_INSTALLED_PROGRAM"); e && *e) exe = e;
        std::error_code ec;
        auto real = std::filesystem::read_symlink(exe, ec);
        auto layout = up::install_layout_of(ec ? std::filesystem::path(exe) : real);
        if (!layout) return std::unexpected(layout.error());
        auto program = up::install_package(*bytes, *layout, record->version);
        if (!program) return std::unexpected(program.error());
        platform::log_info("updater", "installed " + record->version + "; restarting");
        if (auto* app = dynamic_cast<platform::Application*>(&call.app())) app->restart_into(program->string());
        return Json(nullptr);
    });

    table.bind<cmd::update_cleanup>([](CommandCall& call, const cmd::update_cleanup::Args&) -> Outcome {
        up::cleanup_versions(updates_dir(call), running_version(call));
        return Json(nullptr);
    });
}
