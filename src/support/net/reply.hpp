#pragma once
// A handler's one answer to a request, and what the connection waiting for
// it shares with the reply.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "support/net/http_types.hpp"

namespace brevane_lib::support::net {

// Answers exactly once, from any thread; copies share the one answer. A reply
// whose every copy is dropped unanswered answers 500.
class Reply {
  public:
    struct State;
    explicit Reply(std::shared_ptr<State> state);
    void operator()(Response response) const;
    // The same reply, with `edit` applied to the answer first (e.g. headers
    // every answer of a server carries).
    Reply with(std::function<void(Response&)> edit) const;

  private:
    struct Token;
    std::shared_ptr<Token> token_;
    std::shared_ptr<const std::function<void(Response&)>> edit_;
};

// Open while the I/O threads may still run posted work; a late answer from a
// handler thread posts nothing once it is shut.
struct Gate {
    std::mutex m;
    bool open = true;
};

struct Reply::State {
    std::mutex m;
    std::optional<Response> value;
    bool closed = false;  // the connection stopped waiting
    std::shared_ptr<Gate> gate;
    std::function<void()> wake;  // posts to the connection's strand
};

}  // namespace brevane_lib::support::net
