// Writing one answer.
#include <boost/beast/http/write.hpp>

#include "support/net/session.hpp"

namespace brevane_lib::support::net::detail {

asio::awaitable<bool> Session::answer(Response r, Call call) {
    bool keep = call.keep_alive && !r.close && !core_.stopping;
    auto res = make_response(r, call.version, keep, call.head_only);
    stream_.expires_after(limits_.write_timeout);
    error_code ec;
    if (call.head_only) {
        http::response_serializer<http::string_body> sr(res);
        co_await http::async_write_header(stream_, sr, redirect(ec));
    } else {
        co_await http::async_write(stream_, res, redirect(ec));
    }
    if (ec) {
        timed_out(ec);
        co_return false;
    }
    co_return keep;
}

}  // namespace brevane_lib::support::net::detail
