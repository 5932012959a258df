#pragma once
// How a data source's TLS mode and files become the TLS settings of a
// connection and of every cancel request.

#include <memory>
#include <optional>
#include <string>

#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/db_error.hpp"

namespace brevane_lib::infrastructure::db_client {

// A path no file can have: the TLS keywords of the connection name it where
// nothing is to be read, so no file under the home folder stands in.
inline constexpr const char* kNoFile = "/dev/null/none";

struct PostgresTls {
    bool required = false;
    std::string libpq_mode;  // prefer, require, verify-ca, verify-full
    std::string root_cert = kNoFile;
    std::string client_cert = kNoFile;
    std::string client_key = kNoFile;
    // What root_cert's file needs kept while it is read (the default roots'
    // bundle lives in memory).
    std::shared_ptr<void> keep;
};

// None for "disable"; reads and checks the files anew at every call.
DbResult<std::optional<PostgresTls>> postgres_tls_config(const DataSourceConfig& config);
// The certificates of a PEM file, counted; fails with the texts of the files' checks.
DbResult<std::size_t> read_cert_file(const std::string& path);
// Whether a host can be a TLS server name (a DNS name or an IP address).
bool valid_tls_server_name(const std::string& host);

}  // namespace brevane_lib::infrastructure::db_client
