// OAuth 2.0 for the user's own requests: the authorization step, the three
// token-endpoint requests, and the stores of profiles and token sets. The
// commands keep nothing between calls.
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/areas.gen.hpp"
#include "commands/args/oauth.gen.hpp"
#include "infrastructure/oauth/authorize.hpp"
#include "infrastructure/oauth/sealing.hpp"
#include "infrastructure/oauth/stores.hpp"
#include "infrastructure/oauth/token_request.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "platform/crash_stack.hpp"
#include "platform/sign_in_window.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace oa = infrastructure::oauth;
namespace rt = support::runtime;

namespace {

// The loopback waits the page may end, by the id the page gave each.
class PendingWaits {
  public:
    std::shared_ptr<oa::LoopbackWait> add(const std::string& id) {
        std::lock_guard lock(m_);
        auto [it, fresh] = waits_.try_emplace(id, std::make_shared<oa::LoopbackWait>());
        return fresh ? it->second : nullptr;
    }
    void remove(const std::string& id, const std::shared_ptr<oa::LoopbackWait>& wait) {
        std::lock_guard lock(m_);
        if (auto it = waits_.find(id); it != waits_.end() && it->second == wait) waits_.erase(it);
    }
    void cancel(const std::string& id) {
        std::shared_ptr<oa::LoopbackWait> wait;
        {
            std::lock_guard lock(m_);
            if (auto it = waits_.find(id); it != waits_.end()) wait = it->second;
        }
        if (wait) wait->cancel();
    }

  private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<oa::LoopbackWait>> waits_;
};

PendingWaits& pending_waits() {
    static PendingWaits waits;
    return waits;
}

Outcome token_answer(std::expected<oa::OAuth2TokenResult, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return lib::ordered_answer(oa::token_result_to_json(*r));
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_oauth(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    // The device-local secrets of a deleted workspace's profiles go with them,
    // as they do when one profile is deleted.
    area.on_workspace_deleted([](const infrastructure::db::WorkspaceRowsRemoved& removed) {
        for (const auto& id : removed.profile_ids) (void)oa::forget_profile_secrets(id);
    });
    auto& table = area.commands();

    // The wait for the user's sign-in can take minutes: it runs on a thread of
    // its own rather than holding one of the shared workers.
    table.bind<cmd::oauth2_authorize>([](CommandCall& call, const cmd::oauth2_authorize::Args& a) -> Outcome {
        // The desktop shell registers its sign-in window; the browser shell has none.
        oa::WindowMode window_mode;
        if (auto* windows = call.app_ptr() ? call.app_ptr()->try_state<platform::SignInWindows>() : nullptr) {
            window_mode = [windows](const std::string& url, const std::string& redirect) {
                return platform::wait_in_sign_in_window(*windows, url, redirect, std::chrono::seconds(300));
            };
        }
        // A page that opens the authorization page itself names its wait:
        // the URL goes to it, and the wait can be cancelled by that name.
        oa::LoopbackOptions options;
        std::shared_ptr<oa::LoopbackWait> wait;
        if (a.wait_id && a.args.use_browser) {
            if (a.wait_id->empty()) return std::unexpected(std::string("waitId must not be empty"));
            wait = pending_waits().add(*a.wait_id);
            if (!wait) return std::unexpected("an authorization with waitId " + *a.wait_id + " is already under way");
            options.state = wait;
            platform::AppHandle* app = call.app_ptr();
            options.open = [app, id = *a.wait_id](const std::string& url) -> std::expected<void, std::string> {
                if (!app) return std::unexpected(std::string("no page to show it"));
                app->emit("brevane://oauth2-authorization-page", {{"waitId", id}, {"url", url}});
                return {};
            };
        }
        // Refusals above answer at once; from here the answer comes from the wait's thread.
        auto answer = call.answer_later();
        std::thread([args = a.args, answer, window_mode, options, wait, id = a.wait_id.value_or("")] {
            platform::install_crash_stack_for_this_thread();
            auto r = oa::run_authorize(args, window_mode, options);
            if (wait) pending_waits().remove(id, wait);
            if (!r) return answer(std::unexpected(r.error()));
            answer(lib::ordered_answer(oa::authorize_result_to_json(*r)));
        }).detach();
        return Json(nullptr);
    });
    table.bind<cmd::oauth2_cancel_authorize>([](CommandCall&, const cmd::oauth2_cancel_authorize::Args& a) -> Outcome {
        // A wait that has just ended is no longer listed: nothing to do.
        pending_waits().cancel(a.wait_id);
        return Json(nullptr);
    });

    table.bind<cmd::oauth2_exchange_code>([](CommandCall&, const cmd::oauth2_exchange_code::Args& a) -> Outcome {
        return token_answer(oa::send_token_request(oa::build_exchange_code_request(a.args)));
    });
    table.bind<cmd::oauth2_fetch_token>([](CommandCall&, const cmd::oauth2_fetch_token::Args& a) -> Outcome {
        return token_answer(oa::send_token_request(oa::build_fetch_token_request(a.args)));
    });
    table.bind<cmd::oauth2_refresh_token>([](CommandCall&, const cmd::oauth2_refresh_token::Args& a) -> Outcome {
        return token_answer(oa::send_token_request(oa::build_refresh_token_request(a.args)));
    });

    table.bind<cmd::load_oauth2_profiles>([](CommandCall& call, const cmd::load_oauth2_profiles::Args& a) -> Outcome {
        return on_app_db(call, [&](infrastructure::db::Connection& c) {
            return records(oa::load_oauth2_profiles(c, a.workspace_id));
        });
    });
    table.bind<cmd::save_oauth2_profile>([](CommandCall& call, const cmd::save_oauth2_profile::Args& a) -> Outcome {
        return on_app_db(call, [&](infrastructure::db::Connection& c) -> Outcome {
            auto recorded = oa::save_oauth2_profile(c, a.args, rt::now_ms());
            if (!recorded) return std::unexpected(recorded.error());
            if (*recorded) rt::emit_data_changed(call.app(), *a.args.workspace_id, "oauth2_profile", a.args.id);
            return Json(nullptr);
        });
    });
    table.bind<cmd::delete_oauth2_profile>([](CommandCall& call, const cmd::delete_oauth2_profile::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](infrastructure::db::Connection& c) { return done(oa::delete_oauth2_profile(c, a.id)); });
    });

    table.bind<cmd::oauth2_get_tokens>([](CommandCall& call, const cmd::oauth2_get_tokens::Args& a) -> Outcome {
        return on_app_db(
            call, [&](infrastructure::db::Connection& c) { return records(oa::get_oauth2_tokens(c, a.workspace_id)); });
    });
    table.bind<cmd::oauth2_save_tokens>([](CommandCall& call, const cmd::oauth2_save_tokens::Args& a) -> Outcome {
        return on_app_db(call,
                         [&](infrastructure::db::Connection& c) { return done(oa::save_oauth2_tokens(c, a.args)); });
    });
    table.bind<cmd::oauth2_clear_tokens>([](CommandCall& call, const cmd::oauth2_clear_tokens::Args& a) -> Outcome {
        return on_app_db(
            call, [&](infrastructure::db::Connection& c) { return done(oa::clear_oauth2_tokens(c, a.profile_id)); });
    });
}
