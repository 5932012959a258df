#pragma once
// For tests that start tunnel owners without a token: each engine gives up
// at once with "not signed in". A test waits for that before it ends, so no
// engine is still at work when the registry goes (an owner never started
// counts as ended).

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/tunnel/engine.hpp"
#include "platform/app.hpp"

namespace brevane_lib::presentation::commands::test_support {

inline void wait_until_given_up(platform::AppHandle& app,
                                const std::vector<infrastructure::tunnel::TunnelOwner>& owners) {
    for (const auto& owner : owners) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true) {
            auto s = infrastructure::tunnel::tunnel_runtime_status(app, owner);
            ASSERT_TRUE(s) << s.error();
            if (s->status == "error" || s->status == "stopped") break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine of " << owner.id << " still runs";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Stops every owner and lets the registry (and its threads) go.
inline void end_tunnels(platform::AppHandle& app) {
    infrastructure::tunnel::stop_all_tunnels(app);
    app.manage<infrastructure::tunnel::TunnelRegistry>(nullptr);
}

}  // namespace brevane_lib::presentation::commands::test_support
