// Opening WebSocket connections over TLS (wss://).
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include "plan/ws_conn_open.ipp"
#include "plan/ws_streams.hpp"
#include "plan/ws_tls.hpp"

namespace brevane_meter::plan::ws_detail {

template void Conn<TlsStream>::start(std::string, std::string, std::string,
                                     std::vector<std::pair<std::string, std::string>>, std::chrono::nanoseconds);
template void Conn<TlsStream>::resolve();

namespace {

asio::ssl::context& tls(bool insecure) {
    auto make = [](bool verify) {
        auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
        c->set_default_verify_paths();
        c->set_verify_mode(verify ? asio::ssl::verify_peer : asio::ssl::verify_none);
        return c;
    };
    static asio::ssl::context* checked = make(true);
    static asio::ssl::context* unchecked = make(false);
    return insecure ? *unchecked : *checked;
}

class TlsConn final : public Conn<TlsStream> {
  public:
    using Conn<TlsStream>::Conn;

  private:
    void secure() override {
        auto& tls_stream = ws_.next_layer();
        if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), host_.c_str()))
            return fail("TLS", beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
        tls_stream.set_verify_callback(asio::ssl::host_name_verification(host_));
        tls_stream.async_handshake(
            asio::ssl::stream_base::client,
            [self = std::static_pointer_cast<TlsConn>(shared_from_this())](beast::error_code ec) {
                if (ec) return self->fail("TLS handshake", ec);
                self->upgrade();
            });
    }
};

}  // namespace

std::shared_ptr<WsConnection> open_tls(const std::string& host, const std::string& port, const std::string& target,
                                       const Headers& headers, bool insecure, std::chrono::nanoseconds timeout) {
    auto c = std::make_shared<TlsConn>(asio::make_strand(io()), tls(insecure));
    c->start(host, port, target, headers, timeout);
    return c;
}

}  // namespace brevane_meter::plan::ws_detail
