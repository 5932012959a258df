// brevane: the desktop program. Everything starts from app_run.

#include "lib/dispatch.hpp"
#include "platform/app_run.hpp"
#include "support/redact/redact.hpp"

#if defined(BREVANE_HAVE_DESKTOP)
#include "platform/desktop/desktop_shell.hpp"
#endif

int main(int argc, char** argv) {
    using namespace brevane_lib;
    // TODO: install the core's crash hook here, first, once it lands.
    platform::AppHooks hooks;
    hooks.command_handler = [](platform::Invocation& inv) { return lib::invoke_dispatch(inv); };
    hooks.redact_links = [](std::vector<std::string> texts) { return support::redact::redact_texts(texts); };
    // TODO: hooks.setup / hooks.on_exit / hooks.record_stage / hooks.grant_dialog_paths from the core.
    platform::DesktopRunner desktop;
#if defined(BREVANE_HAVE_DESKTOP)
    desktop = platform::desktop::run_desktop_shell;
#endif
    platform::app_run(argc, argv, std::move(hooks), std::move(desktop));
}
