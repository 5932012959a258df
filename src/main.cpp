// brevane: the desktop program. Everything starts from app_run.

#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"
#include "platform/app_run.hpp"
#include "support/diag/diag.hpp"
#include "support/redact/redact.hpp"
#include "support/runtime/granted_paths.hpp"

#if defined(BREVANE_HAVE_DESKTOP)
#include "platform/desktop/desktop_shell.hpp"
#endif

int main(int argc, char** argv) {
    using namespace brevane_lib;
    support::diag::install_panic_hook();
    platform::AppHooks hooks;
    hooks.command_handler = [](platform::Invocation& inv) {
        return lib::invoke_dispatch(lib::process_commands(), inv);
    };
    hooks.runs_inline = [](std::string_view cmd) {
        const auto* spec = lib::process_commands().spec(cmd);
        return spec && spec->form == lib::Form::Inline;
    };
    hooks.order_line = [](std::string_view cmd) { return lib::order_line_of(lib::process_commands().spec(cmd)); };
    hooks.redact_links = [](std::vector<std::string> texts) { return support::redact::redact_texts(texts); };
    hooks.record_stage = [](std::string_view stage) { support::diag::record_stage(stage); };
    hooks.grant_dialog_paths = [](const std::vector<std::filesystem::path>& paths) {
        support::runtime::dialog_granted_paths(paths);
    };
    hooks.setup = [](platform::AppHandle& app) { return lib::setup_app(app, lib::program_areas().steps); };
    hooks.on_exit = [](platform::AppHandle& app) { lib::on_exit(app, lib::program_areas().steps); };
    platform::DesktopRunner desktop;
#if defined(BREVANE_HAVE_DESKTOP)
    desktop = platform::desktop::run_desktop_shell;
#endif
    platform::app_run(argc, argv, std::move(hooks), std::move(desktop));
}
