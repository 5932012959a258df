#pragma once
// The engine's built-in HTTP/1.1 path: plain TCP and TLS, keep-alive, a fixed
// list of requests, no proxy. Each worker runs one epoll loop over
// non-blocking sockets; every request is written to wire form once and reused,
// answers are parsed as they arrive and their bodies only counted and sampled.
// It follows redirects and judges answers exactly as the libcurl path does.
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace brevane_meter::engine {

// The run's requests prepared for the built-in path, or nothing (with the
// reason in `why`) when some request needs what only libcurl offers.
std::unique_ptr<FastPlan, FastPlanDeleter> make_fast_plan(const Options& opts,
                                                          const std::vector<httpfile::Request>& reqs, std::string* why);

std::unique_ptr<Engine::Loop> make_fast_loop(Engine& eng, const FastPlan& plan);

}  // namespace brevane_meter::engine
