// http_request and cancel_http_request: the page's one door to the native
// HTTP client.
#include <memory>

#include "commands/areas.gen.hpp"
#include "commands/args/network.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/executor.hpp"
#include "infrastructure/http/in_flight.hpp"
#include "infrastructure/http/picked_files.hpp"
#include "infrastructure/http/records.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "platform/app.hpp"
#include "platform/ipc.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace http = infrastructure::http;

namespace {

// Before every other exit step (theirs start at 100).
constexpr int kCancelRequests = 90;

http::DbLocker app_db_locker(platform::AppHandle& app) {
    return [&app]() -> std::expected<http::DbLease, std::string> {
        auto guard = rt::lock_app_db(app);
        if (!guard) return std::unexpected(guard.error());
        auto held = std::make_shared<rt::DbGuard>(std::move(*guard));
        return http::DbLease{&**held, held};
    };
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_network(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    area.manage<http::InFlightRequests>();
    area.manage<http::PickedFilesState>();
    // This application's requests still waiting answer "Request cancelled"
    // at its exit, first of its exit steps, so nothing waits for a slow
    // server on the way out.
    area.on_exit(kCancelRequests,
                 [](platform::AppHandle& app) { app.state<http::InFlightRequests>().calls()->cancel_all(); });
    auto& table = area.commands();
    table.bind<cmd::http_request>([](CommandCall& call, const cmd::http_request::Args& a) -> Outcome {
        const http::HttpRequestOptions opts = a.options.value_or(http::HttpRequestOptions{});

        auto& app = call.app();
        // Decided here, before anything is sent, whatever the page asked before.
        if (a.form_data) {
            auto& picked = app.state<http::PickedFilesState>().of(app.paths().app_data_dir);
            auto refused = picked.refused(http::form_file_paths(*a.form_data));
            if (!refused.empty()) return std::unexpected(http::unpicked_files_error(refused));
        }
        auto& in_flight = app.state<http::InFlightRequests>();
        auto token = std::make_shared<http::CancelToken>();
        const auto request_id = opts.request_id;
        if (request_id) in_flight.add(*request_id, [token] { token->cancel(); });
        // A page that went away cancels nothing itself: its request is
        // stopped here, its connection closed, instead of waiting for a
        // server that may never answer.
        auto gone = call.page_connection();
        std::uint64_t watch = gone ? gone->on_gone([token] { token->cancel(); }) : 0;
        // The exchange waits on the client's I/O thread, not on a worker:
        // any number run at once and the workers stay free.
        auto answer = call.answer_later();
        auto done = [&in_flight, request_id, token, answer, gone, watch](http::HttpResult r) {
            if (request_id) in_flight.remove(*request_id);
            if (gone) gone->forget(watch);
            if (!r) return answer(std::unexpected(r.error()));
            // Written as JSON text at once: a body of tens of megabytes is escaped once, into one buffer.
            answer(platform::json_text_answer(http::to_json_text(*r)));
        };
        http::HttpCall hc{a.method, a.url, a.body, a.form_data, a.headers};
        http::start_http_request(
            opts, hc, app_db_locker(app), token, [&app](std::function<void()> fn) { app.spawn(std::move(fn)); },
            std::move(done), {}, in_flight.calls());
        return Json(nullptr);
    });

    table.bind<cmd::allow_file_reads>([](CommandCall& call, const cmd::allow_file_reads::Args& a) -> Outcome {
        auto& app = call.app();
        auto& picked = app.state<http::PickedFilesState>().of(app.paths().app_data_dir);
        if (auto r = picked.allow(a.paths); !r) return std::unexpected(r.error());
        return Json(nullptr);
    });

    table.bind<cmd::cancel_http_request>([](CommandCall& call, const cmd::cancel_http_request::Args& a) -> Outcome {
        auto& in_flight = call.app().state<http::InFlightRequests>();
        if (auto cancel = in_flight.take(a.request_id)) cancel();
        return Json(nullptr);
    });
}
