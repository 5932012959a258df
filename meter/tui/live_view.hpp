#pragma once
// Full-screen live view: a model changed by messages and drawn as one text,
// and the loop that runs it on the terminal.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.hpp"
#include "metrics/snapshot.hpp"
#include "term/term.hpp"

namespace brevane_meter::tui {

struct Config {
    term::Theme theme;
    std::function<metrics::Snapshot()> snap;
    std::string target, scenario;
    std::function<void()> stop_load;  // may be empty
    std::string dash_url;             // empty when no web dashboard runs
};

struct TickMsg {};
struct FinishedMsg {};  // the scenario has returned and the engine has stopped
struct ScenarioLineMsg {
    std::string line;
};  // one log line without its line end
struct KeyMsg {
    std::string key;
};  // "q", "ctrl+c", ...
struct WindowSizeMsg {
    int width = 0, height = 0;
};
using Msg = std::variant<TickMsg, FinishedMsg, ScenarioLineMsg, KeyMsg, WindowSizeMsg>;

// What the loop does next: nothing, a tick at once, a tick one refresh period
// from now, or quit.
enum class Cmd { None, Tick, TickLater, Quit };

inline constexpr std::chrono::milliseconds kRefresh{500};
inline constexpr size_t kMaxLogLines = 500;

class Model {
  public:
    explicit Model(Config cfg) : cfg_(std::move(cfg)) {}
    Cmd init() const { return Cmd::Tick; }
    Cmd update(const Msg& msg);
    std::string view() const;

    bool finished() const { return finished_; }
    bool stopping() const { return stopping_; }
    const std::deque<std::string>& log_lines() const { return log_; }

  private:
    Config cfg_;
    metrics::Snapshot snap_{};
    std::deque<std::string> log_;
    int width_ = 80, height_ = 24;
    bool finished_ = false, stopping_ = false;
};

// Runs the model on the terminal until it quits or the root context ends.
// Messages from other threads go through send, which waits until the loop has
// taken them, so the loop never holds a lock while it draws.
class LiveView {
  public:
    explicit LiveView(Config cfg);
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Returns once the loop has taken the message, or at once when the view has ended.
    void send(Msg msg);
    void post_line(const std::string& l) { send(ScenarioLineMsg{l}); }
    void post_finished() { send(FinishedMsg{}); }
    void run(std::shared_ptr<base::Context> root) { run(std::move(root), 0, 1); }
    // The same on other descriptors: keys from in_fd, frames to out_fd.
    void run(std::shared_ptr<base::Context> root, int in_fd, int out_fd);

  private:
    void wake();
    Model model_;
    std::mutex mu_;
    std::condition_variable taken_cv_;
    std::deque<Msg> inbox_;
    uint64_t sent_ = 0, taken_ = 0;
    bool ended_ = false;
    int wake_rd_ = -1, wake_wr_ = -1;
};

// The text writer the scenario's log goes to: every complete line that holds
// more than white space becomes one message.
class LineWriter {
  public:
    using Deliver = std::function<void(const std::string&)>;
    explicit LineWriter(Deliver deliver) : deliver_(std::move(deliver)) {}
    explicit LineWriter(LiveView& view) : deliver_([&view](const std::string& l) { view.post_line(l); }) {}
    // Returns the count of bytes given; a rest without a line end waits for the next write.
    size_t write(std::string_view bytes);

  private:
    Deliver deliver_;
    std::mutex mu_;
    std::string buf_;
};

}  // namespace brevane_meter::tui
