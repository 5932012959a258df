#pragma once
// From a request to its answer: routes by method and path, exact or by
// prefix ("/ipc/*"). The first route whose path matches owns the request;
// among the routes of that same path the method picks, else 405 with Allow.
// No path matched: the fallback, else 404.

#include <functional>
#include <string>
#include <vector>

#include "support/net/http_types.hpp"
#include "support/net/reply.hpp"

namespace brevane_lib::support::net {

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
