// http_request and cancel_http_request: the page's one door to the native
// HTTP client.
#include <memory>

#include "infrastructure/http/executor.hpp"
#include "infrastructure/http/records.hpp"
#include "infrastructure/db/connection.hpp"
#include "lib/command.hpp"
#include "platform/app.hpp"
#include "presentation/commands/registry.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace http = infrastructure::http;

namespace {

http::DbLocker app_db_locker(platform::AppHandle& app) {
    return [&app]() -> std::expected<http::DbLease, std::string> {
        auto guard = rt::lock_app_db(app);
        if (!guard) return std::unexpected(guard.error());
        auto held = std::make_shared<rt::DbGuard>(std::move(*guard));
        sqlite3* db = (*held)->raw();
        return http::DbLease{db, held};
    };
}

}  // namespace

void register_network_commands(lib::CommandTable& table) {
    table.body("http_request", [](CommandCall& call) -> Outcome {
        auto method = call.text("method");
        if (!method) return std::unexpected(method.error());
        auto url = call.text("url");
        if (!url) return std::unexpected(url.error());
        auto headers = call.opt_map("headers");
        if (!headers) return std::unexpected(headers.error());
        auto body = call.opt_text("body");
        if (!body) return std::unexpected(body.error());
        auto form = call.opt_record<std::vector<http::FormDataPart>>("formData", http::read_form_data);
        if (!form) return std::unexpected(form.error());
        auto options = call.opt_record<http::HttpRequestOptions>("options", http::read_http_request_options);
        if (!options) return std::unexpected(options.error());
        const http::HttpRequestOptions opts = options->value_or(http::HttpRequestOptions{});

        auto& app = call.app();
        auto& state = app.state<rt::AppState>("brevane_lib::support::runtime::AppState");
        auto token = std::make_shared<http::CancelToken>();
        const auto request_id = opts.request_id;
        if (request_id) {
            std::lock_guard lock(state.http_mutex);
            // A second call under the same id replaces the first's handle.
            state.http_in_flight[*request_id] = [token] { token->cancel(); };
        }
        struct Unfile {
            rt::AppState& s;
            const std::optional<std::string>& id;
            ~Unfile() {
                if (!id) return;
                std::lock_guard lock(s.http_mutex);
                s.http_in_flight.erase(*id);
            }
        } unfile{state, request_id};

        http::HttpCall hc{*method, *url, *body, *form, *headers};
        auto r = http::execute_http_request(opts, hc, app_db_locker(app), *token);
        if (!r) return std::unexpected(r.error());
        return http::http_response_to_json(std::move(*r));
    });

    table.body("cancel_http_request", [](CommandCall& call) -> Outcome {
        auto id = call.text("requestId");
        if (!id) return std::unexpected(id.error());
        auto& state = call.app().state<rt::AppState>("brevane_lib::support::runtime::AppState");
        std::function<void()> cancel;
        {
            std::lock_guard lock(state.http_mutex);
            auto it = state.http_in_flight.find(*id);
            if (it != state.http_in_flight.end()) {
                cancel = std::move(it->second);
                state.http_in_flight.erase(it);
            }
        }
        if (cancel) cancel();
        return Json(nullptr);
    });
}

}  // namespace brevane_lib::presentation::commands
