#pragma once
// The desktop shell's in-app sign-in window (a second GTK window with a
// WebKitGTK view of the provider's page).

#include <memory>

#include "platform/sign_in_window.hpp"

namespace brevane_lib::platform::desktop {

std::shared_ptr<SignInWindows> make_gtk_sign_in_windows();

}  // namespace brevane_lib::platform::desktop
