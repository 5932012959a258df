#pragma once
// Requests and answers of the server kit, in plain standard types so that code
// which serves HTTP never includes Asio or Beast.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevane_lib::support::net {

class EventStream;
struct WebSocketHandler;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: path, query and all
    std::string path;    // target up to the first '?' or '#'
    unsigned version = 11;
    std::vector<Header> headers;
    std::optional<std::uint64_t> content_length;  // none for chunked or bodiless requests
    bool keep_alive = true;                       // what the client asked for
    bool websocket_upgrade = false;
    std::string body;  // empty while the head is checked
    std::string peer;  // the client's address
    // The head as the client sent it, from the request line to the last
    // header line's end; empty for requests not read from a connection.
    std::string raw_head;

    // The first header of that name (case-insensitive), "" when absent.
    std::string_view header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // The first header of that name as sent: white space after the colon is
    // skipped, trailing white space kept. Without a raw head, header().
    std::string_view raw_header(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    bool close = false;  // end the connection after this answer

    // When set the answer is a server-sent-event stream: the head and `body`
    // go out first, then whatever is sent to the stream until it closes.
    std::shared_ptr<EventStream> events;
    // For a stream that ends (one answer's events): it goes out in chunks and
    // the connection serves the client's next request after it, instead of
    // ending with the stream (HTTP/1.1 only).
    bool events_keep_alive = false;
    // When set (on a request with websocket_upgrade) the connection becomes a
    // WebSocket served by the handler; `headers` then go on the handshake's answer.
    std::shared_ptr<WebSocketHandler> websocket;

    static Response text(int status, std::string body, std::string content_type = "text/plain");
    Response& set(std::string name, std::string value);  // replaces a header of that name
    std::string_view header(std::string_view name) const;
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace brevane_lib::support::net
