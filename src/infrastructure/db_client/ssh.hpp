#pragma once
// The SSH jump host: a connection that authenticates as the data source
// says, checks the host key, and gives libpq a loopback port whose
// connections are carried over direct-tcpip channels.

#include <chrono>
#include <memory>

#include "infrastructure/db_client/jump_host.hpp"

namespace brevane_lib::infrastructure::db_client {

// "SHA256:" and the unpadded Base64 of the key blob's SHA-256 digest.
DbResult<std::shared_ptr<JumpHostForward>> connect_ssh(const DataSourceConfig& config, const ConnectSecrets& secrets,
                                                       const HostKeyTrust& trust);

// Makes connect_postgres open its jump hosts with connect_ssh.
void use_ssh_jump_hosts();

// How long a forward waits without a message from its jump host before it
// asks for one (30 seconds); forwards opened later use it.
void set_ssh_keepalive_interval(std::chrono::milliseconds every);

}  // namespace brevane_lib::infrastructure::db_client
