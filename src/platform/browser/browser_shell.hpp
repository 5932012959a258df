#pragma once
// The browser shell: a loopback HTTP server that serves the embedded UI,
// takes the page's calls as POST /ipc/<command> and streams events as
// server-sent events, or both over one WebSocket at /bridge (the page's
// default, see docs/bridge-protocol.md). Every call and event stream needs the per-launch
// secret; Host and Origin must name this server. Long strings of answers
// travel apart from their JSON (answer_blobs.hpp) for a page that asks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.hpp"
#include "platform/browser/answer_blobs.hpp"
#include "platform/shell.hpp"
#include "support/net/limits.hpp"

namespace brevane_lib::support::net {
class Server;
class EventStream;
struct Request;
struct Response;
struct HeadVerdict;
class Reply;
class WebSocketPeer;
}  // namespace brevane_lib::support::net

namespace brevane_lib::platform::browser {

struct BrowserShellOptions {
    std::uint16_t port = 0;  // 0: a free port
    std::string address;     // a loopback address; empty: a fresh random one
    std::string secret;      // empty: a fresh random one
    support::net::Limits limits = default_limits();
    // Page loads without the launch secret reach the log at most this often.
    std::chrono::milliseconds plain_load_log_interval{1000};

    static support::net::Limits default_limits();
};

// 32 random bytes as unpadded base64url (43 characters).
std::string new_launch_secret();

// A random address of 127.0.0.0/8 (never one of 127.0.0.0/16, where other
// programs' fixed addresses live): each start's page gets an origin that no
// one can have served a page of, or planted a service worker in, before.
std::string fresh_loopback_address();

class BrowserShell : public ShellServices {
  public:
    BrowserShell(Application& app, BrowserShellOptions options);
    ~BrowserShell() override;

    std::expected<void, std::string> start();  // binds address() and starts serving
    std::uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }
    std::string host() const { return address_ + ":" + std::to_string(port_); }  // the only Host it answers
    const std::string& secret() const { return secret_; }
    std::string url() const;  // http://ADDRESS:PORT/?launch=<this start's id>#secret=...

    // Runs tasks posted to the main thread until quit(); returns the app's exit code.
    int run();
    void stop();

    // ShellServices
    std::string name() const override { return "browser"; }
    void deliver_event(const std::string& window_label, const std::string& event,
                       const nlohmann::json& payload) override;
    std::expected<std::string, std::string> clipboard_read() override;
    std::expected<void, std::string> clipboard_write(const std::string& text) override;
    std::expected<std::vector<std::filesystem::path>, std::string> dialog_open(const FileDialogOptions&) override;
    std::expected<std::vector<std::filesystem::path>, std::string> dialog_save(const FileDialogOptions&) override;
    std::expected<void, std::string> dialog_message(const std::string& title, const std::string& message,
                                                    const std::string& kind) override;
    void post_to_main(std::function<void()> fn) override;
    void quit() override;
    std::string webview_version() const override { return "browser"; }

    // Connections held open at this moment (for tests and diagnostics).
    std::size_t open_connections() const;

  private:
    support::net::HeadVerdict check_head(const support::net::Request& req) const;
    bool origin_is_ours(const support::net::Request& req) const;
    bool from_the_page(const support::net::Request& req) const;
    void serve_call(support::net::Request& req, support::net::Reply reply);
    support::net::Response open_events();
    support::net::Response open_bridge(const support::net::Request& req);
    // What one bridge socket's calls share: their count, the tag of the texts
    // kept for them, and the page's connection, which closes with the socket
    // (however the page went) and ends what the page left registered.
    struct SocketCalls {
        std::atomic<int> underway{0};
        std::uint64_t owner = 0;
        std::shared_ptr<PageConnection> gone = std::make_shared<PageConnection>();
    };
    void serve_bridge_message(const std::shared_ptr<support::net::WebSocketPeer>& peer, std::string message,
                              const std::shared_ptr<SocketCalls>& calls);
    void run_on_pool(std::function<void()> task);
    // Runs `task` on the pool after every task given to the same line before it has ended.
    void run_in_order(std::string_view line, std::function<void()> task);
    support::net::Response serve_file(const support::net::Request& req);
    support::net::Response serve_blob(const support::net::Request& req) const;

    Application& app_;
    BrowserShellOptions options_;
    std::string secret_;
    std::string launch_;   // names this start in its address; no secret
    std::string address_;  // the loopback address it listens on: the page's origin is its own
    // The listening socket the program this one replaces handed over (until
    // the server takes it), and this program's copy to hand on at a restart.
    int handed_listener_ = -1;
    int listener_copy_ = -1;
    std::uint16_t port_ = 0;
    std::unique_ptr<support::net::Server> server_;
    // Shared with the answers under way, which may finish after a stop.
    std::shared_ptr<AnswerBlobs> blobs_;
    std::atomic<std::uint64_t> next_socket_{1};

    std::mutex mutex_;
    std::set<std::shared_ptr<support::net::EventStream>> streams_;
    std::set<std::shared_ptr<support::net::WebSocketPeer>> sockets_;
    bool stopping_ = false;

    // Page loads of a local client that is no browser and carries no launch
    // secret: one a second reaches the log, the rest are only counted, so no
    // such client can push the log's earlier lines out.
    std::mutex plain_loads_m_;
    std::optional<std::chrono::steady_clock::time_point> plain_load_logged_;
    std::uint64_t plain_loads_unlogged_ = 0;

    // The WebSocket's calls run here, off the connection's I/O thread (a
    // command may take its time before it answers).
    std::mutex pool_m_;
    std::condition_variable pool_cv_;
    std::deque<std::function<void()>> pool_tasks_;
    std::vector<std::thread> pool_;
    bool pool_done_ = false;
    // Calls that run one at a time in their order of arrival, over the socket
    // or HTTP alike, by line (Application::order_line); one pool task works
    // off each line.
    struct OrderLine {
        std::deque<std::function<void()>> tasks;
        bool running = false;
    };
    std::mutex ordered_m_;
    std::map<std::string, OrderLine, std::less<>> order_lines_;

    std::mutex main_m_;
    std::condition_variable main_cv_;
    std::deque<std::function<void()>> main_tasks_;
    bool quit_ = false;

    std::mutex clip_m_;
    std::string clipboard_;
};

}  // namespace brevane_lib::platform::browser
