// TLS connections under the one Stream type: the handshake, then the
// session over the TLS stream; and the server's certificate. And a client's
// TLS connections, which check the server's.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/net/server_core.hpp"
#include "support/net/stream_over.hpp"

namespace brevane_lib::support::net {

struct TlsContext::Impl {
    asio::ssl::context ctx{asio::ssl::context::tls_server};
};

namespace {

using detail::Stream;

class TlsStream final : public detail::StreamOver<boost::beast::ssl_stream<boost::beast::tcp_stream>> {
  public:
    TlsStream(asio::ip::tcp::socket socket, asio::ssl::context& ctx) : StreamOver(std::move(socket), ctx) {}
    void close() override {
        detail::error_code ec;
        tcp().socket().close(ec);
    }
};

using ClientLayer = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class TlsClient final : public detail::ClientOver<ClientLayer> {
  public:
    TlsClient(const Stream::executor_type& ex, asio::ssl::context& ctx) : ClientOver(ex, ctx) {}

    detail::error_code name_server(const std::string& host) override {
        if (!SSL_set_tlsext_host_name(layer().native_handle(), host.c_str()))
            return detail::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
        layer().set_verify_callback(asio::ssl::host_name_verification(host));
        return {};
    }
    void handshake(Stream::DoneHandler handler) override {
        layer().async_handshake(asio::ssl::stream_base::client,
                                detail::on_stream_executor(executor(), std::move(handler)));
    }
};

// The clients' contexts, one that checks certificates against the system's
// trusted ones and one that takes any; made once, never destroyed (a
// connection may still use one at exit).
asio::ssl::context& client_context(bool verify_peer) {
    auto make = [](bool verify) {
        auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
        c->set_default_verify_paths();
        c->set_verify_mode(verify ? asio::ssl::verify_peer : asio::ssl::verify_none);
        return c;
    };
    static asio::ssl::context* checked = make(true);
    static asio::ssl::context* unchecked = make(false);
    return verify_peer ? *checked : *unchecked;
}

}  // namespace

detail::Stream detail::client_tls_stream(const Stream::executor_type& ex, bool verify_peer) {
    return Stream(std::make_unique<TlsClient>(ex, client_context(verify_peer)));
}

TlsContext::TlsContext() : impl_(std::make_unique<Impl>()) {}
TlsContext::~TlsContext() = default;

std::expected<std::shared_ptr<TlsContext>, std::string> TlsContext::from_pem_files(const std::filesystem::path& cert,
                                                                                   const std::filesystem::path& key) {
    std::shared_ptr<TlsContext> t(new TlsContext());
    boost::system::error_code ec;
    auto& ctx = t->impl_->ctx;
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    ctx.use_certificate_chain_file(cert.string(), ec);
    if (ec) return std::unexpected("cannot read the certificate " + cert.string() + ": " + ec.message());
    ctx.use_private_key_file(key.string(), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("cannot read the key " + key.string() + ": " + ec.message());
    return t;
}

void start_tls_session(Server::Core& core, std::shared_ptr<Conn> conn, asio::ip::tcp::socket socket) {
    auto strand = conn->strand;
    asio::co_spawn(
        strand,
        [&core, conn, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
            auto tls = std::make_unique<TlsStream>(std::move(socket), core.opt.tls->impl().ctx);
            conn->closer = [t = tls.get()] { t->close(); };
            boost::system::error_code ec;
            tls->tcp().expires_after(core.opt.limits.header_timeout);
            co_await tls->layer().async_handshake(asio::ssl::stream_base::server,
                                                  asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                conn->closer = nullptr;
                tls->close();
                co_return;
            }
            Stream stream(std::move(tls));
            co_await detail::serve(core, conn, stream);
        },
        [&core, conn](std::exception_ptr) { core.finished(conn); });
}

}  // namespace brevane_lib::support::net
