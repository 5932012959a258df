#include <sys/socket.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

std::optional<std::string> DirectGate::write(std::string framed) {
    std::lock_guard l(m);
    if (fd < 0) return std::nullopt;
    auto n = ::send(fd, framed.data(), framed.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return framed;
    return framed.substr(static_cast<std::size_t>(n));
}

Request make_request(const http::request_header<>& head, bool keep_alive, std::string peer) {
    Request r;
    r.method = std::string(head.method_string());
    r.target = std::string(head.target());
    r.path = r.target.substr(0, r.target.find_first_of("?#"));
    r.version = head.version();
    for (const auto& f : head) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    r.keep_alive = keep_alive;
    r.websocket_upgrade = beast::websocket::is_upgrade(head);
    r.peer = std::move(peer);
    return r;
}

http::response<http::string_body> make_response(Response& r, unsigned version, bool keep_alive, bool) {
    http::response<http::string_body> res{static_cast<http::status>(r.status), version};
    for (auto& h : r.headers) {
        if (iequals(h.name, "Connection") || iequals(h.name, "Content-Length")) continue;
        res.insert(h.name, h.value);
    }
    // Content-Length before Connection: peers that read the head as fixed
    // text (the OAuth loopback page is specified byte for byte) expect it so.
    res.body() = std::move(r.body);
    res.prepare_payload();
    res.keep_alive(keep_alive);
    return res;
}

bool count_timeout(Server::Core& core, const error_code& ec) {
    if (ec == beast::error::timeout) {
        ++core.timed_out;
        return true;
    }
    return false;
}

std::string event_stream_head(const Response& r, unsigned version, bool chunked) {
    std::string out = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(r.status);
    out += ' ';
    out += std::string(http::obsolete_reason(static_cast<http::status>(r.status)));
    out += "\r\n";
    for (const auto& h : r.headers) {
        if (iequals(h.name, "Connection") || iequals(h.name, "Content-Length") || iequals(h.name, "Transfer-Encoding"))
            continue;
        out += h.name + ": " + h.value + "\r\n";
    }
    // The stream ends with its last chunk, or else with the connection.
    out += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

}  // namespace brevane_lib::support::net::detail
