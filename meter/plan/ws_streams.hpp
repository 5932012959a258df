#pragma once
// Opening a WebSocket connection over each kind of stream; each lives in its
// own file (ws_plain.cpp, ws_tls.cpp) so neither is compiled twice.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plan/ws_client.hpp"

namespace brevane_meter::plan::ws_detail {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<WsConnection> open_plain(const std::string& host, const std::string& port, const std::string& target,
                                         const Headers& headers, std::chrono::nanoseconds timeout);
std::shared_ptr<WsConnection> open_tls(const std::string& host, const std::string& port, const std::string& target,
                                       const Headers& headers, bool insecure, std::chrono::nanoseconds timeout);

}  // namespace brevane_meter::plan::ws_detail
