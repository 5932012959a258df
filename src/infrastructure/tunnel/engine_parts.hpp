#pragma once
// What the registry (engine.cpp) and the network side (relay.cpp) share: a
// runtime entry and the launch and stop of an owner's tasks.

#include <atomic>
#include <memory>
#include <string>

#include "infrastructure/tunnel/engine.hpp"

namespace brevane_lib::infrastructure::tunnel {

class EngineHandle;

struct EngineInputs {
    TunnelOwner owner;
    std::string local_host;
    std::uint16_t local_port = 0;
    std::string subdomain;
    std::string reclaim_key;
    bool explicit_subdomain = false;
    std::shared_ptr<AccessTokenSlot> token_slot;
    std::shared_ptr<TunnelCounters> counters;
    std::shared_ptr<std::atomic<std::int64_t>> online_since;
    // Set once the engine has given up by itself (status "error").
    std::shared_ptr<std::atomic<bool>> ended;
};

struct TunnelRuntime {
    TunnelStatus stored_status;
    std::shared_ptr<AccessTokenSlot> token_slot;
    std::shared_ptr<TunnelCounters> counters;
    std::shared_ptr<std::atomic<std::int64_t>> online_since;
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_ptr<EngineHandle> engine;
};

TunnelStatus snapshot_status(const TunnelRuntime& rt);

// Starts the engine and statistics tasks of an owner on a strand of its own.
std::shared_ptr<EngineHandle> launch_engine(TunnelRegistry& registry, platform::AppHandle& app, EngineInputs in);
// Cancels everything the owner runs; safe from any thread, more than once.
void stop_engine(const std::shared_ptr<EngineHandle>& engine);

}  // namespace brevane_lib::infrastructure::tunnel
