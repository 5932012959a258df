#include "infrastructure/db_client/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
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

// A key that cannot be read asks for no passphrase: there is nobody at a
// terminal to type one.
int no_passphrase(char*, int, int, void*) { return -1; }

// The client's own certificate (the file's first) and the key must load and
// belong together, as the server will check.
DbResult<void> check_key_pair(const std::string& cert_path, const std::string& key_pem) {
    auto fail = [](const std::string& why) {
        return std::unexpected(db_error_from_message("invalid client certificate/key: " + why));
    };
    ERR_clear_error();
    auto text = read_all(cert_path);
    if (!text) return fail(text.error());
    auto blocks = pem_blocks(*text);
    if (!blocks) return fail(blocks.error());
    const PemBlock* first = nullptr;
    for (const auto& b : *blocks)
        if (!first && b.label == "CERTIFICATE") first = &b;
    if (!first) return fail("no certificate in " + cert_path);
    BIO* cbio = BIO_new_mem_buf(first->text.data(), static_cast<int>(first->text.size()));
    X509* cert = PEM_read_bio_X509(cbio, nullptr, nullptr, nullptr);
    BIO_free(cbio);
    if (!cert) return fail(openssl_error());
    BIO* kbio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(kbio, nullptr, no_passphrase, nullptr);
    BIO_free(kbio);
    DbResult<void> out;
    if (!pkey)
        out = fail(openssl_error());
    else if (X509_check_private_key(cert, pkey) != 1)
        out = fail(openssl_error());
    EVP_PKEY_free(pkey);
    X509_free(cert);
    ERR_clear_error();
    return out;
}

// Every certificate block of the file at path that parses, appended to out
// once each; what does not read is skipped.
void add_root_file(const std::string& path, std::set<std::string>& seen, std::string& out) {
    auto text = read_all(path);
    if (!text) return;
    auto blocks = pem_blocks(*text);
    if (!blocks) return;
    for (const auto& b : *blocks) {
        if (b.label != "CERTIFICATE" || seen.count(b.text)) continue;
        BIO* bio = BIO_new_mem_buf(b.text.data(), static_cast<int>(b.text.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ERR_clear_error();
        if (!cert) continue;
        X509_free(cert);
        seen.insert(b.text);
        out += b.text;
    }
}

struct RootsBundle {
    std::string path;
    std::shared_ptr<void> keep;  // holds the bundle's file open while the path is used
};

// The roots without a CA file: SSL_CERT_FILE and SSL_CERT_DIR when either is
// set, else the system's default file and folder. libpq reads one file of
// roots, so they are gathered into one that lives in memory and is read
// through /proc/self/fd; it goes when the connection attempt lets it go.
DbResult<RootsBundle> default_roots() {
    const char* env_file = std::getenv("SSL_CERT_FILE");
    const char* env_dir = std::getenv("SSL_CERT_DIR");
    const bool from_env = (env_file && *env_file) || (env_dir && *env_dir);
    std::vector<std::string> files, dirs;
    if (from_env) {
        if (env_file && *env_file) files.emplace_back(env_file);
        // OpenSSL's list form: several folders parted by ':'.
        if (env_dir && *env_dir) {
            std::string list = env_dir;
            for (std::size_t start = 0; start <= list.size();) {
                auto colon = list.find(':', start);
                auto part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                if (!part.empty()) dirs.push_back(part);
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
        }
    } else {
        files.emplace_back(X509_get_default_cert_file());
        dirs.emplace_back(X509_get_default_cert_dir());
    }
    std::set<std::string> seen;
    std::string bundle;
    for (const auto& f : files) add_root_file(f, seen, bundle);
    for (const auto& d : dirs) {
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(d, ec))
            if (e.is_regular_file(ec)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        for (const auto& n : names) add_root_file(n, seen, bundle);
    }
    int fd = memfd_create("brevane-tls-roots", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(db_error_from_message(std::string("TLS roots: ") + std::strerror(errno)));
    std::shared_ptr<void> keep(nullptr, [fd](void*) { ::close(fd); });
    for (std::size_t off = 0; off < bundle.size();) {
        ssize_t w = ::write(fd, bundle.data() + off, bundle.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected(db_error_from_message(std::string("TLS roots: ") + std::strerror(errno)));
        off += static_cast<std::size_t>(w);
    }
    return RootsBundle{"/proc/self/fd/" + std::to_string(fd), std::move(keep)};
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
        auto bundle = default_roots();
        if (!bundle) return std::unexpected(bundle.error());
        tls.keep = bundle->keep;
        return bundle->path;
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
        const PemBlock* found = nullptr;
        for (const auto& b : *blocks)
            if (!found && (b.label == "RSA PRIVATE KEY" || b.label == "PRIVATE KEY" || b.label == "EC PRIVATE KEY"))
                found = &b;
        if (!found) return std::unexpected(db_error_from_message("no private key found in " + key));
        if (auto pair = check_key_pair(cert, found->text); !pair) return std::unexpected(pair.error());
        tls.client_cert = cert;
        tls.client_key = key;
    }
    return std::optional<PostgresTls>(std::move(tls));
}

}  // namespace brevane_lib::infrastructure::db_client
