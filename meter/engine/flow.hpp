#pragma once
// A virtual user that decides for itself what it does next (plan runs).
// The engine asks the user's flow for an action whenever the user is idle,
// carries it out on the worker's multi loop, and hands every answer back.
// A flow lives on one worker thread for its whole life, so it needs no locks
// of its own; whatever it shares with other users must be thread-safe.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "httpfile/request.hpp"

namespace brevane_meter::engine {

using FlowClock = std::chrono::steady_clock;

// One request as the flow wants it sent: already substituted.
struct StepRequest {
    std::string method = "GET";
    std::string url;
    std::vector<httpfile::Header> headers;
    std::string body;
    std::chrono::nanoseconds timeout{0};  // 0: the engine's own
    bool follow_redirects = true;
    bool want_head = false;   // keep the final response's header lines
    int64_t body_limit = 0;   // bytes of body kept for the flow; 0 keeps only the engine's sample
    bool cookie_jar = false;  // the user keeps the cookies its answers set
    bool keep_alive = true;   // false: a fresh connection for this request
};

// What came back. `head` holds the header lines only when asked for; `body`
// holds up to the asked limit (or the engine's short sample).
struct StepResponse {
    int status = 0;  // 0 on a transport error
    const std::string& head;
    const std::string& body;
    int64_t latency_ns = 0;
    int64_t bytes = 0;  // whole body size, whatever was kept
    bool transport_error = false;
    bool timeout = false;
    const std::string& error;  // libcurl's message on a transport error
};

struct Action {
    enum class Kind {
        Send,   // send `requests` (more than one: sent together; next() waits for all)
        Sleep,  // wait until `wake`, then ask again
        End,    // this user is done for the rest of the run
    };
    Kind kind = Kind::End;
    std::vector<const StepRequest*> requests;  // owned by the flow, valid until their answers came
    FlowClock::time_point wake{};
};

class UserFlow {
  public:
    virtual ~UserFlow() = default;
    virtual Action next(FlowClock::time_point now) = 0;
    // The answer to requests[index] of the latest Send. Returns true when the
    // answer counts as failed in the run's figures.
    virtual bool on_response(size_t index, const StepResponse& r) = 0;
};

// Makes the flow of a new user; `user_id` counts from 0 across the whole engine.
using FlowFactory = std::function<std::unique_ptr<UserFlow>(int64_t user_id)>;

}  // namespace brevane_meter::engine
