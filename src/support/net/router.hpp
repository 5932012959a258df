#pragma once
// From a request to its answer: routes by method and path, exact or by
// prefix ("/ipc/*"). The first route whose path matches owns the request;
// among the routes of that same path the method picks, else 405 with Allow.
// No path matched: the fallback, else 404.

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

using Handler = std::function<void(Request&, Reply)>;
using SyncHandler = std::function<Response(Request&)>;

class Router {
  public:
    // method "" matches any method; a path ending in "*" matches by prefix.
    Router& add(std::string method, std::string path, Handler handler);
    Router& add_sync(std::string method, std::string path, SyncHandler handler);
    // Asked when no path matched (default: 404).
    Router& fallback(Handler handler);

    void operator()(Request& request, Reply reply) const;

  private:
    struct Route {
        std::string method, path;
        bool prefix = false;
        Handler handler;
    };
    std::vector<Route> routes_;
    Handler fallback_;
};

}  // namespace brevane_lib::support::net
