#include "infrastructure/tunnel/local_target.hpp"

#include <charconv>

#include <boost/asio/error.hpp>

#include "infrastructure/tunnel/records.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

std::vector<std::string> local_candidates(const std::string& host) {
    if (is_localhost(host)) return {"127.0.0.1", "::1"};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return {host.substr(1, host.size() - 2)};
    return {host};
}

bool usable_host(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') return host.back() == ']';
    return host.find(':') == std::string::npos && host.find_first_of(" /?#@") == std::string::npos;
}

std::string host_header(const std::string& host, std::uint16_t port) {
    std::string h = is_localhost(host) ? "localhost" : host;
    return port == 80 ? h : h + ":" + std::to_string(port);
}

std::string request_target(std::string_view path) {
    std::string rooted = rooted_path(path);
    if (auto hash = rooted.find('#'); hash != std::string::npos) rooted.resize(hash);
    rooted = resolved_path(rooted);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : rooted) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::expected<LocalRequest, std::string> build_local_request(const std::string& host, std::uint16_t port,
                                                             const std::string& method, const std::string& path,
                                                             const HeaderMap& headers) {
    if (!usable_host(host)) return std::unexpected("invalid host in the local target: " + host);
    auto pass = local_request_headers(headers);
    if (!pass) return std::unexpected(pass.error());
    LocalRequest req;
    req.version(11);
    req.method_string(valid_token(method) ? method : "GET");
    req.target(request_target(path));
    // The Host the public client sent reaches the local server unchanged, so
    // a server that routes by name sees the name it was called by; the local
    // target's own name only stands in for a request that carried none. One
    // Host at most: a server may read a second one differently from a proxy.
    std::optional<std::string> relayed_host;
    for (const auto& [name, values] : headers)
        if (beast::iequals(name, "host") && !values.empty() && !relayed_host) relayed_host = values.front();
    if (relayed_host && relayed_host->size() > kMaxHeaderText)
        return std::unexpected(std::string("header too large: host"));
    req.set(http::field::host, relayed_host ? *relayed_host : host_header(host, port));
    bool accept = false;
    for (const auto& [name, value] : *pass) {
        // The HTTP layer holds a name or a value of up to 64 KiB; a longer
        // one fails this request (answered 502), not the task unanswered.
        if (name.size() > kMaxHeaderText || value.size() > kMaxHeaderText)
            return std::unexpected("header too large: " + name);
        req.insert(name, value);
        if (beast::iequals(name, "accept")) accept = true;
    }
    if (!accept) req.set(http::field::accept, "*/*");
    req.keep_alive(true);
    return req;
}

std::optional<std::uint64_t> relayed_length(const HeaderMap& headers) {
    std::optional<std::uint64_t> found;
    for (const auto& [name, values] : headers) {
        if (!beast::iequals(name, "content-length")) continue;
        if (values.size() != 1 || found) return std::nullopt;
        std::uint64_t v = 0;
        const auto& t = values.front();
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
        found = v;
    }
    return found;
}

HeaderMap forwarded_headers(const http::fields& f) {
    HeaderMap out;
    for (const auto& field : f) add_forwarded_header(out, field.name_string(), field.value());
    return out;
}

bool closed_unanswered(error_code ec, bool heard) {
    if (heard) return false;
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

}  // namespace brevane_lib::infrastructure::tunnel
