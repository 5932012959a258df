#pragma once
// The desktop shell's windows of outside pages: the in-app sign-in window (a
// second GTK window with a WebKitGTK view of the provider's page) and the
// windows the program's page opens (window.open). Neither has a bridge to the
// program, the app scheme or anything kept on disk.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sign_in_window.hpp"

namespace brevane_lib::platform::desktop {

std::shared_ptr<SignInWindows> make_gtk_sign_in_windows();

// Opens `url` in a new top-level window. A navigation there to a link of one
// of `schemes` is not loaded but given to `deep_link`. Main thread only.
void open_page_window(const std::string& url, std::vector<std::string> schemes,
                      std::function<void(std::string)> deep_link);

}  // namespace brevane_lib::platform::desktop
