#pragma once
// What the PostgreSQL driver asks of a jump host: a local port that leads to
// the database server. The driver owns this interface; the SSH tunnel
// implements it and registers its opener, so the dependency runs one way.

#include <cstdint>
#include <functional>
#include <memory>

#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/db_error.hpp"

namespace brevane_lib::infrastructure::db_client {

// A connection through the jump host: a local port that leads to the
// database server, kept open as long as the object lives.
class DbTunnel {
  public:
    virtual ~DbTunnel() = default;
    virtual std::uint16_t local_port() const = 0;
    // A further local port for a cancel request (a new channel).
    virtual DbResult<std::uint16_t> cancel_port() = 0;
    virtual void disconnect() = 0;
};

// Opens the jump host's tunnel for a data source.
using TunnelOpener = std::function<DbResult<std::shared_ptr<DbTunnel>>(const DataSourceConfig&, const ConnectSecrets&,
                                                                       const HostKeyTrust&)>;
void set_tunnel_opener(TunnelOpener opener);

}  // namespace brevane_lib::infrastructure::db_client
