// OAuth 2.0 for the user's own requests: the authorization step, the three
// token-endpoint requests, and the stores of profiles and token sets. The
// commands keep nothing between calls.
#include <thread>

#include "commands/areas.gen.hpp"
#include "commands/args/oauth.gen.hpp"
#include "infrastructure/oauth/authorize.hpp"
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

Outcome token_answer(std::expected<oa::OAuth2TokenResult, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return lib::ordered_answer(oa::token_result_to_json(*r));
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_oauth(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();

    // The wait for the user's sign-in can take minutes: it runs on a thread of
    // its own rather than holding one of the shared workers.
    table.bind<cmd::oauth2_authorize>([](CommandCall& call, const cmd::oauth2_authorize::Args& a) -> Outcome {
        auto answer = call.answer_later();
        // The desktop shell registers its sign-in window; the browser shell has none.
        oa::WindowMode window_mode;
        if (auto* windows = call.app_ptr() ? call.app_ptr()->try_state<platform::SignInWindows>() : nullptr) {
            window_mode = [windows](const std::string& url, const std::string& redirect) {
                return platform::wait_in_sign_in_window(*windows, url, redirect, std::chrono::seconds(300));
            };
        }
        std::thread([args = a.args, answer, window_mode] {
            platform::install_crash_stack_for_this_thread();
            auto r = oa::run_authorize(args, window_mode);
            if (!r) return answer(std::unexpected(r.error()));
            answer(lib::ordered_answer(oa::authorize_result_to_json(*r)));
        }).detach();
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
