// Sessions over TLS, and the server's certificate.
#include <boost/asio/co_spawn.hpp>

#include "support/net/session_tls_stream.hpp"

namespace brevane_lib::support::net {

using detail::TlsStream;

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
            TlsStream stream(std::move(socket), core.opt.tls->impl().ctx);
            conn->closer = [&stream] {
                boost::system::error_code ec;
                boost::beast::get_lowest_layer(stream).socket().close(ec);
            };
            boost::system::error_code ec;
            bool taken = false;
            boost::beast::get_lowest_layer(stream).expires_after(core.opt.limits.header_timeout);
            co_await stream.async_handshake(asio::ssl::stream_base::server, detail::redirect(ec));
            if (!ec) {
                detail::Session<TlsStream> session(core, conn, stream);
                co_await session.run();
                taken = session.stream_taken();
            }
            conn->closer = nullptr;
            if (!taken) boost::beast::get_lowest_layer(stream).socket().close(ec);
        },
        [&core, conn](std::exception_ptr) { core.finished(conn); });
}

}  // namespace brevane_lib::support::net
