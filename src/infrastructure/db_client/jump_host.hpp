#pragma once
// What the PostgreSQL driver asks of a jump host: a local port that leads to
// the database server. The driver owns this interface; the SSH port
// forward implements it and registers its opener, so the dependency runs one way.

#include <cstdint>
#include <functional>
#include <memory>

#include "infrastructure/db_client/config.hpp"
#include "infrastructure/db_client/db_error.hpp"

namespace brevane_lib::infrastructure::db_client {

// The jump host's port forward: a local port whose connections the jump
// host carries on to the database server, kept open as long as the object
// lives.
class JumpHostForward {
  public:
    virtual ~JumpHostForward() = default;
    virtual std::uint16_t local_port() const = 0;
    // A further local port for a cancel request (a new channel).
    virtual DbResult<std::uint16_t> cancel_port() = 0;
    virtual void disconnect() = 0;
};

// Opens the jump host's port forward for a data source.
using JumpHostOpener = std::function<DbResult<std::shared_ptr<JumpHostForward>>(
    const DataSourceConfig&, const ConnectSecrets&, const HostKeyTrust&)>;
void set_jump_host_opener(JumpHostOpener opener);

}  // namespace brevane_lib::infrastructure::db_client
