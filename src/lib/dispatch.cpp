#include "lib/dispatch.hpp"

#include <memory>

#include "platform/app.hpp"
#include "platform/log.hpp"

namespace brevane_lib::lib {

namespace {

using Respond = std::function<void(bool, Json)>;

void run_wrapper(const CommandTable& table, const CommandSpec& spec, const CommandCall& call, const Respond& respond) {
    auto answer = [&](bool ok, Json v) {
        if (respond) respond(ok, std::move(v));
    };
    const Body* body = table.find_body(spec.name);
    // A bound body decodes its typed arguments itself; every other call has
    // its arguments checked here, so no body runs on a bad argument.
    if (!body || !table.decodes_itself(spec.name))
        if (auto checked = check_args(spec, call); !checked) return answer(false, Json(checked.error()));
    if (!body)
        return answer(false, Json("command " + std::string(spec.name) + " is not available in this build (" +
                                  std::string(area_title(spec.area)) + ")"));
    try {
        auto& mutable_call = const_cast<CommandCall&>(call);
        mutable_call.set_responder(respond);
        Outcome out = (*body)(mutable_call);
        if (call.answers_later()) return;
        if (out) return answer(true, std::move(*out));
        return answer(false, Json(std::move(out.error())));
    } catch (const std::exception& e) {
        // A body that throws must not take the event loop or a worker down;
        // the caller gets the failure as an ordinary error text.
        std::string msg = "command " + std::string(spec.name) + " failed: " + e.what();
        platform::log_error("panic", msg);
        return answer(false, Json(msg));
    } catch (...) {
        std::string msg = "command " + std::string(spec.name) + " failed";
        platform::log_error("panic", msg);
        return answer(false, Json(msg));
    }
}

}  // namespace

std::string_view order_line_of(const CommandSpec* spec) {
    if (!spec || spec->form != Form::Sync) return {};
    return spec->area == "settings" || spec->area == "app_auth" ? spec->area : std::string_view{};
}

bool invoke_dispatch(const CommandTable& table, platform::Invocation& inv) {
    const CommandSpec* spec = table.spec(inv.cmd);
    if (!spec) return false;
    if (spec->form != Form::Task || inv.app == nullptr) {
        CommandCall call(inv.cmd, std::move(inv.args), inv.bytes_payload, inv.app);
        call.set_page_connection(std::move(inv.connection));
        run_wrapper(table, *spec, call, inv.respond);
        return true;
    }
    auto call = std::make_shared<CommandCall>(inv.cmd, std::move(inv.args), inv.bytes_payload, inv.app);
    call->set_page_connection(std::move(inv.connection));
    Respond respond = std::move(inv.respond);
    inv.app->spawn([&table, spec, call, respond = std::move(respond)] { run_wrapper(table, *spec, *call, respond); });
    return true;
}

}  // namespace brevane_lib::lib
