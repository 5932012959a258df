#pragma once
// The host for a plan step's pre- and post-step scripts: one ECMAScript heap
// per worker thread, with the `brevane` API (vars, vu, log, response, test)
// bound afresh for every run.
//
// The language is ECMAScript 5.1 with a few later pieces: const (reassignable,
// like var), computed keys, method and property shorthand, **, Symbol, Proxy,
// Reflect, typed arrays, Object.assign, and String startsWith, endsWith,
// includes and repeat. Arrow functions, let, class, template literals, default
// parameters, destructuring, for-of and generators do not compile; Promise,
// Map and Set do not exist. The engine offers no way to interrupt a script, so
// one that never ends holds its worker thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "httpfile/request.hpp"

namespace brevane_meter::script {

// The answer a post-step script sees. `head` holds the final response's
// header lines (a status line among them is skipped).
struct Response {
    int status = 0;
    const std::string& head;
    const std::string& body;
    double time_ms = 0;
    int64_t bytes = 0;
};

struct Env {
    httpfile::Vars& vars;  // the user's variables: read and written by the script
    int64_t vu = 0;
    int64_t iteration = 0;
    std::string group;
    const Response* response = nullptr;  // null in a pre-step script
    std::function<void(const std::string&)> log;
    std::vector<std::pair<std::string, bool>> tests;  // filled by brevane.test
};

namespace detail {
struct HostState;
}

// One per worker thread; never shared between threads.
class Host {
  public:
    // Bytes a heap may hold before allocations fail inside the script.
    static constexpr std::size_t kDefaultHeapLimit = std::size_t{64} << 20;

    Host();
    explicit Host(std::size_t heap_limit);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    Host(Host&&) noexcept;
    Host& operator=(Host&&) noexcept;

    // Runs `source` with `env` bound. Each distinct text is compiled once.
    // Errors read "script error: <message> (line N)".
    std::expected<void, std::string> run(const std::string& source, Env& env);

    // Bytes the heap holds after a full collection.
    std::size_t memory_in_use();

  private:
    std::unique_ptr<detail::HostState> state_;
};

}  // namespace brevane_meter::script
