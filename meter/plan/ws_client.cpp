#include "plan/ws_client.hpp"

#include <algorithm>

#include "plan/ws_streams.hpp"

namespace brevane_meter::plan {

namespace {

class Refused final : public WsConnection {
  public:
    explicit Refused(std::string why) : why_(std::move(why)) {}
    State state() const override { return State::Failed; }
    std::string error() const override { return why_; }
    void send(std::string, bool) override { ++queued_; }  // taken, and never sent
    uint64_t queued() const override { return queued_; }
    uint64_t sent() const override { return 0; }
    std::optional<std::string> take(const std::function<bool(const std::string&)>&) override { return std::nullopt; }
    void close() override {}

  private:
    std::string why_;
    uint64_t queued_ = 0;
};

}  // namespace

std::shared_ptr<WsConnection> WsConnection::open(const std::string& url,
                                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                                 bool insecure, std::chrono::nanoseconds connect_timeout) {
    const size_t colon = url.find("://");
    const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    if (scheme != "ws" && scheme != "wss") return std::make_shared<Refused>("not a ws:// or wss:// URL: " + url);
    const bool secure = scheme == "wss";
    const size_t auth_start = colon + 3;
    const size_t auth_end = std::min(url.find_first_of("/?#", auth_start), url.size());
    std::string authority = url.substr(auth_start, auth_end - auth_start);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host = authority, port = secure ? "443" : "80";
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return std::make_shared<Refused>("invalid WebSocket URL " + url);
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (auto c = authority.rfind(':'); c != std::string::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return std::make_shared<Refused>("invalid WebSocket URL " + url);
    std::string target = url.substr(auth_end);
    if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    if (connect_timeout.count() <= 0) connect_timeout = std::chrono::seconds(10);
    if (secure) return ws_detail::open_tls(host, port, target, headers, insecure, connect_timeout);
    return ws_detail::open_plain(host, port, target, headers, connect_timeout);
}

}  // namespace brevane_meter::plan
