#include "infrastructure/db_client/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace brevane_lib::infrastructure::db_client {

namespace {

struct PemBlock {
    std::string label;
    std::string text;  // the whole block, BEGIN to END lines
};

std::expected<std::string, std::string> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("read error"));
    return s.str();
}

std::expected<std::vector<PemBlock>, std::string> pem_blocks(const std::string& text) {
    std::vector<PemBlock> blocks;
    std::size_t pos = 0;
    static const std::string kBegin = "-----BEGIN ";
    while ((pos = text.find(kBegin, pos)) != std::string::npos) {
        auto label_end = text.find("-----", pos + kBegin.size());
        if (label_end == std::string::npos) return std::unexpected(std::string("malformed PEM header"));
        std::string label = text.substr(pos + kBegin.size(), label_end - pos - kBegin.size());
        std::string end_line = "-----END " + label + "-----";
        auto end = text.find(end_line, label_end);
        if (end == std::string::npos) return std::unexpected("no END line for " + label);
        blocks.push_back({label, text.substr(pos, end + end_line.size() - pos) + "\n"});
        pos = end + end_line.size();
    }
    return blocks;
}

std::string openssl_error() {
    unsigned long e = ERR_get_error();
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

DbResult<std::size_t> check_certs(const std::string& path, bool as_ca) {
    auto text = read_all(path);
    if (!text) return std::unexpected(db_error_from_message("failed to open cert file " + path + ": " + text.error()));
    auto blocks = pem_blocks(*text);
    if (!blocks)
        return std::unexpected(db_error_from_message("failed to parse cert file " + path + ": " + blocks.error()));
    std::size_t count = 0;
    for (const auto& b : *blocks) {
        if (b.label != "CERTIFICATE") continue;
        BIO* bio = BIO_new_mem_buf(b.text.data(), static_cast<int>(b.text.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (!cert) {
            auto why = openssl_error();
            return std::unexpected(db_error_from_message(as_ca ? "invalid CA certificate: " + why
                                                               : "failed to parse cert file " + path + ": " + why));
        }
        X509_free(cert);
        ++count;
    }
    return count;
}

}  // namespace

DbResult<std::size_t> read_cert_file(const std::string& path) { return check_certs(path, false); }

bool valid_tls_server_name(const std::string& host) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1) return true;
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty()) return dot == std::string::npos && start == host.size() && start > 0;  // one trailing dot
        if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return true;
}

DbResult<std::optional<PostgresTls>> postgres_tls_config(const DataSourceConfig& config) {
    if (config.ssl_mode == SslMode::Disable) return std::optional<PostgresTls>{};
    PostgresTls tls;
    auto roots = [&]() -> DbResult<std::string> {
        if (config.ca_cert_path) {
            auto n = check_certs(*config.ca_cert_path, true);
            if (!n) return std::unexpected(n.error());
            return *config.ca_cert_path;
        }
        // The system's trusted roots, or the ones the environment names instead.
        if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) return std::string(f);
        return std::string("/etc/ssl/certs/ca-certificates.crt");
    };
    switch (config.ssl_mode) {
        case SslMode::Prefer: tls.libpq_mode = "prefer"; break;
        case SslMode::Require:
            tls.required = true;
            tls.libpq_mode = config.ca_cert_path ? "verify-ca" : "require";
            break;
        case SslMode::VerifyCa:
            tls.required = true;
            tls.libpq_mode = "verify-ca";
            break;
        case SslMode::VerifyFull:
            tls.required = true;
            tls.libpq_mode = "verify-full";
            break;
        case SslMode::Disable: break;
    }
    if (tls.libpq_mode == "verify-ca" || tls.libpq_mode == "verify-full") {
        auto r = roots();
        if (!r) return std::unexpected(r.error());
        tls.root_cert = *r;
    }
    if (config.client_cert_path && config.client_key_path) {
        const auto& cert = *config.client_cert_path;
        const auto& key = *config.client_key_path;
        auto n = check_certs(cert, false);
        if (!n) return std::unexpected(n.error());
        auto text = read_all(key);
        if (!text)
            return std::unexpected(db_error_from_message("failed to open key file " + key + ": " + text.error()));
        auto blocks = pem_blocks(*text);
        if (!blocks)
            return std::unexpected(db_error_from_message("failed to parse key file " + key + ": " + blocks.error()));
        bool found = false;
        for (const auto& b : *blocks)
            if (b.label == "RSA PRIVATE KEY" || b.label == "PRIVATE KEY" || b.label == "EC PRIVATE KEY") found = true;
        if (!found) return std::unexpected(db_error_from_message("no private key found in " + key));
        tls.client_cert = cert;
        tls.client_key = key;
    }
    return std::optional<PostgresTls>(std::move(tls));
}

}  // namespace brevane_lib::infrastructure::db_client
