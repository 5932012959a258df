#pragma once
// The request to the local target as it goes out, built from the relayed
// one, and the rules for its answer's head.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>
#include <boost/system/error_code.hpp>

#include "infrastructure/tunnel/protocol.hpp"

namespace brevane_lib::infrastructure::tunnel {

// Where a host of a saved tunnel is reached: "localhost" tries IPv4 first,
// then IPv6, so a server listening on ::1 only is found too.
std::vector<std::string> local_candidates(const std::string& host);
// An unbracketed IPv6 literal cannot stand in a URL.
bool usable_host(const std::string& host);
// The local target's own name as a Host header names it.
std::string host_header(const std::string& host, std::uint16_t port);
// The request target as it goes out: rooted, the fragment dropped, "." and
// ".." resolved as the URL of the local target would have them, bytes a
// request line cannot hold percent-encoded.
std::string request_target(std::string_view path);

using LocalRequest = boost::beast::http::request<boost::beast::http::buffer_body>;
inline constexpr std::size_t kMaxHeaderText = 65000;

// The head of the request to the local target; an error when the target's
// host or a relayed header cannot go out.
std::expected<LocalRequest, std::string> build_local_request(const std::string& host, std::uint16_t port,
                                                             const std::string& method, const std::string& path,
                                                             const HeaderMap& headers);

// The one Content-Length of the relayed request, when it names one.
std::optional<std::uint64_t> relayed_length(const HeaderMap& headers);

// The local target's answer headers as the relay gets them, read straight
// from the parsed head.
HeaderMap forwarded_headers(const boost::beast::http::fields& f);

// The most of an answer's head a local server may send. Its own clients
// (browsers, curl) take far larger heads than the HTTP layer's default of
// 8 KiB, so a server that sets large cookies or policy headers is relayed,
// not answered 502. The HTTP layer holds a value of up to 64 KiB, and no
// value of a head within this limit is longer.
inline constexpr std::uint32_t kMaxResponseHead = 64 * 1024;

template <class Body>
void limit_head(boost::beast::http::response_parser<Body>& parser) {
    parser.header_limit(kMaxResponseHead);
}

// Whether a failed attempt on a kept connection may be sent again: only when
// the server had closed the connection before answering anything (the write
// failed, or the read met the end or a reset before a byte of an answer). An
// answer the HTTP layer cannot take (a malformed or oversized head, a cut
// one) means the server got the request and acted on it.
bool closed_unanswered(boost::system::error_code ec, bool heard);

}  // namespace brevane_lib::infrastructure::tunnel
