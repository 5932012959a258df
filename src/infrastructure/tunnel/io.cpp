#include "infrastructure/tunnel/io.hpp"

#include <algorithm>

#include <pthread.h>
#include <sched.h>

namespace brevane_lib::infrastructure::tunnel {

// How many threads forward requests to local targets beside the one that
// runs the relays: one a core but the relays' own, at most four; none on one
// core, where a second thread only passes each request from one thread to
// the other. (Four local threads on two cores cost a third more a request
// than one, for no more requests a second.)
std::size_t local_threads(int wanted) {
    if (wanted >= 0) return static_cast<std::size_t>(wanted);
    std::size_t cores = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
    return std::min<std::size_t>(cores - 1, 4);
}

TunnelIo::TunnelIo(int wanted) {
    std::size_t n = local_threads(wanted);
    loops_.reserve(n + 1);
    start("tunnel-io");
    for (std::size_t i = 0; i < n; ++i) start("tunnel-local");
}

TunnelIo::~TunnelIo() {
    for (auto& l : loops_) {
        l->work.reset();
        l->ioc.stop();
    }
    for (auto& l : loops_) l->thread.join();
    for (auto& l : loops_) l->ioc.shutdown();
}

void TunnelIo::start(const char* name) {
    auto& l = *loops_.emplace_back(std::make_unique<Thread>());
    l.thread = std::thread([&l, name] {
        ::pthread_setname_np(::pthread_self(), name);
        support::async::home_loop() = &l.ioc;
        l.ioc.run();
    });
}

TunnelRegistry::TunnelRegistry() = default;
TunnelRegistry::~TunnelRegistry() = default;
TunnelIo& TunnelRegistry::io() {
    std::call_once(io_once_, [this] { io_ = std::make_unique<TunnelIo>(limits.local_threads); });
    return *io_;
}
}  // namespace brevane_lib::infrastructure::tunnel
