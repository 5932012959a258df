#include "live_view.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "tui/screen.hpp"

namespace brevane_meter::tui {

namespace {

std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_resized{false};

void on_winch(int) {
    g_resized.store(true);
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const int saved = errno;
        [[maybe_unused]] auto n = ::write(fd, "w", 1);
        errno = saved;
    }
}

// Window-size changes wake the loop for as long as it runs.
class ResizeWatch {
  public:
    explicit ResizeWatch(int wake_fd) {
        g_wake_fd.store(wake_fd);
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &sa, &old_);
    }
    ~ResizeWatch() {
        ::sigaction(SIGWINCH, &old_, nullptr);
        g_wake_fd.store(-1);
    }

  private:
    struct sigaction old_ {};
};

bool urgent(const Msg& m) {
    // what the user does shows at once; figures and log lines wait for the refresh
    if (auto* k = std::get_if<KeyMsg>(&m)) return k->key == "q" || k->key == "ctrl+c";
    return std::holds_alternative<WindowSizeMsg>(m) || std::holds_alternative<FinishedMsg>(m);
}

}  // namespace

LiveView::LiveView(Config cfg) : model_(std::move(cfg)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_rd_ = fds[0];
        wake_wr_ = fds[1];
    }
}

LiveView::~LiveView() {
    if (wake_rd_ >= 0) ::close(wake_rd_);
    if (wake_wr_ >= 0) ::close(wake_wr_);
}

void LiveView::wake() {
    if (wake_wr_ >= 0) [[maybe_unused]]
        auto n = ::write(wake_wr_, "m", 1);  // a full pipe is awake already
}

void LiveView::send(Msg msg) {
    std::unique_lock lk(mu_);
    if (ended_) return;
    inbox_.push_back(std::move(msg));
    const uint64_t ticket = ++sent_;
    wake();
    taken_cv_.wait(lk, [&] { return taken_ >= ticket || ended_; });
}

void LiveView::run(std::shared_ptr<base::Context> root, int in_fd, int out_fd) {
    auto program = root->child();
    std::thread watcher([this, program] {
        program->wait();
        wake();
    });
    struct End {
        LiveView& v;
        std::shared_ptr<base::Context> program;
        std::thread& watcher;
        ~End() {
            {
                std::lock_guard lk(v.mu_);
                v.ended_ = true;
            }
            v.taken_cv_.notify_all();
            program->cancel();
            watcher.join();
        }
    } end{*this, program, watcher};

    Screen screen(in_fd, out_fd);
    ResizeWatch resize(wake_wr_);
    using Clock = std::chrono::steady_clock;
    std::deque<Msg> queue;
    std::optional<Clock::time_point> next_tick;
    std::optional<std::pair<int, int>> size = screen.size();
    if (size) queue.push_back(WindowSizeMsg{size->first, size->second});
    auto apply = [&](Cmd c) {
        if (c == Cmd::Tick)
            queue.push_back(TickMsg{});
        else if (c == Cmd::TickLater)
            next_tick = Clock::now() + kRefresh;
        return c == Cmd::Quit;
    };
    apply(model_.init());

    Clock::time_point last_draw{};
    bool dirty = false, now_please = true;
    for (;;) {
        bool quit = false;
        while (!queue.empty() && !quit) {
            Msg m = std::move(queue.front());
            queue.pop_front();
            now_please = now_please || urgent(m);
            dirty = true;
            quit = apply(model_.update(m));
        }
        if (quit) break;

        const auto now = Clock::now();
        if (dirty && (now_please || now - last_draw >= kRefresh)) {
            const auto [w, h] = size.value_or(std::pair<int, int>{80, 24});
            screen.paint(model_.view(), w, h);
            last_draw = now;
            dirty = now_please = false;
        }

        std::optional<Clock::time_point> wake_at = next_tick;
        if (dirty && (!wake_at || last_draw + kRefresh < *wake_at)) wake_at = last_draw + kRefresh;
        int timeout = -1;
        if (wake_at) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - Clock::now()).count();
            timeout = int(std::max<long long>(0, left));
        }
        pollfd fds[2] = {{wake_rd_, POLLIN, 0}, {screen.key_fd(), POLLIN, 0}};
        ::poll(fds, 2, timeout);  // a negative descriptor is left out
        if (program->cancelled()) break;

        char drain[64];
        while (::read(wake_rd_, drain, sizeof drain) > 0) {}
        if (g_resized.exchange(false))
            if ((size = screen.size())) queue.push_back(WindowSizeMsg{size->first, size->second});
        {
            std::lock_guard lk(mu_);
            for (auto& m : inbox_) queue.push_back(std::move(m));
            inbox_.clear();
            taken_ = sent_;
        }
        taken_cv_.notify_all();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            for (auto& k : screen.read_keys()) queue.push_back(KeyMsg{k});
        if (next_tick && Clock::now() >= *next_tick) {
            next_tick.reset();
            queue.push_back(TickMsg{});
        }
    }
}

}  // namespace brevane_meter::tui
