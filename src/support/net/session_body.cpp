// Reading a request's body at no less than the minimum rate.
#include <algorithm>

#include <boost/beast/http/read.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

asio::awaitable<bool> Session::read_body(http::request_parser<http::string_body>& parser, const Call& call) {
    error_code ec;
    const auto start = Clock::now();
    const std::size_t rate = std::max<std::size_t>(limits_.min_body_rate, 1);
    std::uint64_t got = 0;
    while (!parser.is_done()) {
        // The body may lag the minimum rate by no more than the grace period.
        auto deadline = start + limits_.body_grace +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(got) / rate));
        if (deadline <= Clock::now()) {
            ++core_.timed_out;
            co_return false;
        }
        stream_.expires_at(deadline);
        got += co_await http::async_read_some(stream_, buf_, parser, redirect(ec));
        if (ec == http::error::body_limit) {
            co_await answer(Response::text(413, "request body too large"), Call{call.version, false});
            co_return false;
        }
        if (ec) {
            timed_out(ec);
            co_return false;
        }
    }
    co_return true;
}

}  // namespace brevane_lib::support::net::detail
