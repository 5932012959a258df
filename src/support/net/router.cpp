#include "support/net/router.hpp"

namespace brevane_lib::support::net {

Router& Router::add(std::string method, std::string path, Handler handler) {
    Route r;
    r.method = std::move(method);
    r.prefix = path.ends_with('*');
    if (r.prefix) path.pop_back();
    r.path = std::move(path);
    r.handler = std::move(handler);
    routes_.push_back(std::move(r));
    return *this;
}

Router& Router::add_sync(std::string method, std::string path, SyncHandler handler) {
    return add(std::move(method), std::move(path),
               [h = std::move(handler)](Request& req, Reply reply) { reply(h(req)); });
}

Router& Router::fallback(Handler handler) {
    fallback_ = std::move(handler);
    return *this;
}

void Router::operator()(Request& request, Reply reply) const {
    std::string allow;
    const Route* owner = nullptr;
    for (const auto& r : routes_) {
        if (owner) {
            if (r.path != owner->path || r.prefix != owner->prefix) continue;
        } else {
            bool path_ok = r.prefix ? request.path.starts_with(r.path) : request.path == r.path;
            if (!path_ok) continue;
            owner = &r;
        }
        if (r.method.empty() || r.method == request.method || (r.method == "GET" && request.method == "HEAD")) {
            r.handler(request, std::move(reply));
            return;
        }
        if (!allow.empty()) allow += ", ";
        allow += r.method;
    }
    if (!allow.empty()) {
        auto res = Response::text(405, "use " + allow);
        res.set("Allow", allow);
        reply(std::move(res));
        return;
    }
    if (fallback_) {
        fallback_(request, std::move(reply));
        return;
    }
    reply(Response::text(404, "not found"));
}

}  // namespace brevane_lib::support::net
