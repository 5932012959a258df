// Opening WebSocket connections over plain TCP, and the I/O thread they all share.
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "plan/ws_conn.hpp"
#include "plan/ws_conn_open.ipp"
#include "plan/ws_streams.hpp"

namespace brevane_meter::plan::ws_detail {

asio::io_context& io() {
    struct Loop {
        asio::io_context ctx;
        asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
        Loop() {
            std::thread([this] {
                for (;;) {
                    try {
                        ctx.run();
                        return;
                    } catch (...) {
                        // a handler that throws must not end every connection's loop
                    }
                }
            }).detach();
        }
    };
    static Loop* loop = new Loop();  // never destroyed: the thread may still run at exit
    return loop->ctx;
}

template void Conn<beast::tcp_stream>::start(std::string, std::string, std::string,
                                             std::vector<std::pair<std::string, std::string>>,
                                             std::chrono::nanoseconds);
template void Conn<beast::tcp_stream>::resolve();

std::shared_ptr<WsConnection> open_plain(const std::string& host, const std::string& port, const std::string& target,
                                         const Headers& headers, std::chrono::nanoseconds timeout) {
    auto c = std::make_shared<Conn<beast::tcp_stream>>(asio::make_strand(io()));
    c->start(host, port, target, headers, timeout);
    return c;
}

}  // namespace brevane_meter::plan::ws_detail
