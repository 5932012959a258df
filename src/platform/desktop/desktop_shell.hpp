#pragma once
// The desktop shell: one GTK window "main" with a WebKitGTK webview showing
// the embedded UI from the fixed origin brevane-app://localhost.

#include <optional>

#include "platform/app_run.hpp"

namespace brevane_lib::platform::desktop {

inline constexpr const char* kScheme = "brevane-app";
inline constexpr const char* kOrigin = "brevane-app://localhost";

// nullopt when no display can be opened.
std::optional<int> run_desktop_shell(Application& app, const LaunchOptions& options);

}  // namespace brevane_lib::platform::desktop
