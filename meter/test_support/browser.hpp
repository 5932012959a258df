#pragma once
// The headless browser the tests render pages with: the one the end-to-end tests use
// (CHROMIUM_BIN, else Debian's headless shell, which the test command installs, else the
// full browser), so the meter's tests need no other package.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace brevane_meter::meter_testing {

// An empty answer when none is installed.
inline std::string headless_browser() {
    if (const char* set = std::getenv("CHROMIUM_BIN"); set && *set) return ::access(set, X_OK) == 0 ? set : "";
    for (const char* path : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

}  // namespace brevane_meter::meter_testing
