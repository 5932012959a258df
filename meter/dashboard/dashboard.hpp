#pragma once
// The live browser page: one HTML page and a server-sent event stream that
// carries a fresh snapshot every 500 ms, served by the repository's server kit
// (src/support/net).
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "metrics/snapshot.hpp"

namespace brevane_meter::dashboard {

using Snapshotter = std::function<metrics::Snapshot()>;

class Server {
  public:
    explicit Server(Snapshotter src);
    ~Server();
    // Empty host (":8090") means loopback: the page has no login, so it is not
    // offered on other interfaces unless the user names one. A busy or malformed
    // address falls back to a free port on the same host.
    std::expected<std::string, std::string> listen(const std::string& address);
    const std::string& url() const { return url_; }
    // Serves until the context ends; blocks.
    void serve(std::shared_ptr<base::Context> ctx);
    const std::string& page() const { return page_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Snapshotter src_;
    std::string page_;
    std::string url_;
};

std::string live_page();
// Opens the URL with the desktop's handler (xdg-open), which may outlive the
// meter: it gets none of the meter's descriptors and is left to the system.
void open_browser(const std::string& url);

}  // namespace brevane_meter::dashboard
