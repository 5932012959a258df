#pragma once
// Runs one test against a real gnome-keyring: the test starts this program
// again inside `dbus-run-session` with a fresh, unlocked keyring of its own
// (HOME in a temporary folder) and checks that the inner run passed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/test_support/temp_dir.hpp"

namespace brevane_lib::infrastructure::app_auth::test_support {

inline bool in_keyring_session() { return std::getenv("BREVANE_KEYRING_SESSION") != nullptr; }

inline void rerun_in_keyring_session(const std::string& gtest_filter) {
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
        if (!std::filesystem::exists(tool)) {
            if (std::getenv("CI")) FAIL() << tool << " is missing";
            GTEST_SKIP() << tool << " is missing";
        }
    }
    brevane_lib::platform::test_support::TempDir home;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd =
        "HOME='" + home.path().string() + "' XDG_DATA_HOME='" + home.path().string() +
        "/data' BREVANE_KEYRING_SESSION=1 timeout 60 dbus-run-session -- sh -c "
        "'printf brevane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
        // The daemon names itself on the bus once its keyring is open; a call
        // before that starts a second daemon that finds the keyring half made.
        "gdbus wait --session --timeout 20 org.freedesktop.secrets; exec \"$0\" "
        "--gtest_filter=" +
        gtest_filter + "' '" + self + "' > '" + home.path().string() + "/out.txt' 2>&1";
    int rc = std::system(cmd.c_str());
    std::string out;
    if (FILE* f = std::fopen((home.path() / "out.txt").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace brevane_lib::infrastructure::app_auth::test_support
