#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "term/text.hpp"
#include "tui/live_view.hpp"
#include "tui/screen.hpp"
#include "tui/summary.hpp"
#include "test_support/nginx.hpp"

using namespace brevane_meter;
using namespace std::chrono_literals;

namespace {
term::Theme theme(term::Profile p) { return term::new_theme(term::Renderer{p, true}); }

struct Fixture {
    metrics::Snapshot snap;
    int stops = 0, snaps = 0;
    tui::Config config(term::Profile p = term::Profile::None, std::string dash = "") {
        return {theme(p),
                [this] {
                    ++snaps;
                    return snap;
                },
                "GET http://t/",
                "load",
                [this] { ++stops; },
                dash};
    }
};

metrics::Snapshot busy_snapshot() {
    metrics::Snapshot s;
    s.elapsed_seconds = 15.4;
    s.total = 12345;
    s.rps = 456.78;
    s.success_rate = 0.9934;
    s.failed = 81;
    s.timeouts = 2;
    s.in_flight = 7;
    s.active_users = 10;
    s.latency.p95 = 12.7;
    s.bytes = 1536;
    s.stage = "hold";
    s.status = {{"200", 10}, {"201", 5}, {"404", 2}, {"503", 1}};
    s.series = {{.rps = 1}, {.rps = 2}, {.rps = 4}};
    return s;
}

std::vector<std::string> lines(const std::string& s) { return term::split_lines(s); }
std::string strip(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }
std::string rep(const std::string& g, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += g;
    return o;
}
int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}
std::string sh(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}
}  // namespace

// The whole screen at the size it has before the terminal reports one.
TEST(LiveView, DefaultScreenText) {
    Fixture fx;
    fx.snap = busy_snapshot();
    tui::Model m(fx.config(term::Profile::None, "http://127.0.0.1:8090/"));
    m.update(tui::TickMsg{});
    auto cardrow = [](std::array<const char*, 5> cells) {
        std::string top, mid, bot;
        for (auto* c : cells) {
            top += "╭" + rep("─", 13) + "╮";
            bot += "╰" + rep("─", 13) + "╯";
            (void)c;
        }
        return std::array<std::string, 2>{top, bot};
    };
    auto row = [](std::array<const char*, 5> cells) {
        std::string out;
        for (auto* c : cells) {
            std::string v = c;
            out += "│ " + v + std::string(11 - term::display_width(v), ' ') + " │";
        }
        return out;
    };
    auto edges = cardrow({});
    const std::vector<std::string> want = {
        "Brevane Meter  GET http://t/  ·  load",
        "● running  elapsed 15s  ·  hold",
        "",
        edges[0],
        row({"Requests", "RPS", "Success", "Failed", "Timeouts"}),
        row({"12,345", "457", "99.3%", "81", "2"}),
        edges[1],
        edges[0],
        row({"In-flight", "Users", "p95", "Data", "Elapsed"}),
        row({"7", "10", "13ms", "1.5 KB", "15s"}),
        edges[1],
        "",
        "rps  ▃▅█",
        "p95  ▁▁▁",
        "err  ▁▁▁",
        "2xx 15  4xx 2  5xx 1",
        "",
        "╭" + rep("─", 74) + "╮",
        "│ (scenario log)" + std::string(72 - 14, ' ') + " │",
        "╰" + rep("─", 74) + "╯",
        "q: stop load   ctrl+c: quit   web: http://127.0.0.1:8090/",
    };
    EXPECT_EQ(lines(m.view()), want);
}

TEST(LiveView, LayoutFollowsTheWindow) {
    struct Case {
        int w, h, per_row, card_rows, spark, log_lines, log_width;
    } cases[] = {{80, 24, 5, 2, 60, 6, 76}, {0, 24, 5, 2, 60, 6, 76},   {40, 24, 2, 5, 28, 1, 36},
                 {40, 30, 2, 5, 28, 1, 36}, {40, 40, 2, 5, 28, 11, 36}, {170, 10, 10, 1, 60, 1, 166},
                 {10, 40, 1, 10, 8, 1, 10}, {50, 24, 3, 4, 38, 1, 46},  {15, 0, 1, 10, 8, 3, 11}};
    Fixture fx;
    for (int i = 0; i < 100; ++i) fx.snap.series.push_back({.rps = double(i)});
    for (auto& c : cases) {
        tui::Model m(fx.config());
        m.update(tui::TickMsg{});
        m.update(tui::WindowSizeMsg{c.w, c.h});
        for (int i = 0; i < 20; ++i) m.update(tui::ScenarioLineMsg{"line " + std::to_string(i)});
        std::vector<std::string> tops, bottoms;
        int spark = -1, shown = 0;
        for (auto& l : lines(m.view())) {
            if (l.rfind("╭", 0) == 0) tops.push_back(l);
            if (l.rfind("╰", 0) == 0) bottoms.push_back(l);
            if (l.rfind("rps  ", 0) == 0) spark = term::display_width(l) - 5;
            if (l.rfind("│ line ", 0) == 0) ++shown;
        }
        ASSERT_GE(tops.size(), 2u) << c.w;
        EXPECT_EQ(term::display_width(tops.front()), 15 * c.per_row) << "width " << c.w;
        EXPECT_EQ(int(tops.size()) - 1, c.card_rows) << "width " << c.w;
        EXPECT_EQ(spark, c.spark) << "width " << c.w;
        EXPECT_EQ(shown, c.log_lines) << "height " << c.h;
        EXPECT_EQ(term::display_width(bottoms.back()), c.log_width) << "width " << c.w;
        // Painted at that height, the log panel keeps its bottom border and the keys line.
        if (c.w > 0 && c.card_rows * 4 + 10 <= c.h) {  // the frame can fit at all
            const auto painted = lines(tui::paint_bytes(m.view(), c.w, c.h));
            ASSERT_GE(painted.size(), 2u);
            EXPECT_NE(painted[painted.size() - 2].find("╰"), std::string::npos) << c.w << "x" << c.h;
            EXPECT_NE(painted.back().find("ctrl+c: quit"), std::string::npos) << c.w << "x" << c.h;
        }
    }
}

TEST(LiveView, StatusBarAndEmptySeries) {
    struct Case {
        std::map<std::string, int64_t> status;
        const char* bar;
    } cases[] = {
        {{}, "no responses yet"},
        {{{"200", 10}, {"201", 5}, {"404", 2}, {"503", 1}}, "2xx 15  4xx 2  5xx 1"},
        {{{"101", 3}, {"", 1}, {"302", 1200}}, "3xx 1,200  other 4"},
        {{{"500", 0}, {"204", 1}}, "2xx 1"},
    };
    for (auto& c : cases) {
        Fixture fx;
        fx.snap.status = c.status;
        tui::Model m(fx.config());
        m.update(tui::TickMsg{});
        auto ls = lines(m.view());
        EXPECT_EQ(ls[15], c.bar);
        // no series yet: each sparkline is its label and a blank
        EXPECT_EQ(ls[12], "rps  ");
        EXPECT_EQ(ls[14], "err  ");
    }
}

TEST(LiveView, StatesKeysAndRefresh) {
    Fixture fx;
    tui::Model m(fx.config());
    EXPECT_EQ(m.init(), tui::Cmd::Tick);
    EXPECT_EQ(m.update(tui::TickMsg{}), tui::Cmd::TickLater);
    m.view();
    m.view();
    EXPECT_EQ(fx.snaps, 1) << "drawing must not take snapshots";
    auto badge = [&] { return lines(m.view())[1].substr(0, lines(m.view())[1].find("  elapsed")); };
    auto footer = [&] { return lines(m.view()).back(); };
    EXPECT_EQ(badge(), "● running");
    EXPECT_EQ(m.update(tui::KeyMsg{"x"}), tui::Cmd::None);
    EXPECT_EQ(fx.stops, 0);
    EXPECT_EQ(m.update(tui::KeyMsg{"q"}), tui::Cmd::None);
    EXPECT_EQ(badge(), "◌ stopping…");
    EXPECT_EQ(footer(), "q: stop load   ctrl+c: quit");
    EXPECT_EQ(m.update(tui::KeyMsg{"ctrl+c"}), tui::Cmd::None);
    EXPECT_EQ(fx.stops, 2);
    fx.snap.total = 42;
    EXPECT_EQ(m.update(tui::FinishedMsg{}), tui::Cmd::None);
    EXPECT_EQ(badge(), "● finished");
    EXPECT_EQ(footer(), "q / ctrl+c: quit");
    EXPECT_NE(m.view().find("│ 42 "), std::string::npos) << "the final figures are shown";
    EXPECT_EQ(m.update(tui::TickMsg{}), tui::Cmd::None) << "no refresh after the end";
    EXPECT_EQ(m.update(tui::KeyMsg{"Q"}), tui::Cmd::None);
    EXPECT_EQ(m.update(tui::KeyMsg{"q"}), tui::Cmd::Quit);
    EXPECT_EQ(fx.stops, 2);

    // a run that ends by itself, without a stop function
    tui::Model self({theme(term::Profile::None), [] { return metrics::Snapshot{}; }, "T", "load", {}, ""});
    EXPECT_EQ(self.update(tui::KeyMsg{"q"}), tui::Cmd::None);
    self.update(tui::FinishedMsg{});
    EXPECT_FALSE(self.stopping());
    EXPECT_EQ(self.update(tui::KeyMsg{"ctrl+c"}), tui::Cmd::Quit);
}

TEST(LiveView, LogPanelKeepsAndCleansLines) {
    Fixture fx;
    tui::Model m(fx.config());
    for (int i = 0; i < 501; ++i) m.update(tui::ScenarioLineMsg{"step " + std::to_string(i)});
    ASSERT_EQ(m.log_lines().size(), 500u);
    EXPECT_EQ(m.log_lines().front(), "step 1");
    m.update(tui::ScenarioLineMsg{"evil \x1b[2Jclear\r"});
    m.update(tui::ScenarioLineMsg{std::string(100, 'x')});
    EXPECT_EQ(m.log_lines()[498], "evil \x1b[2Jclear\r") << "the log keeps the line as written";
    const auto ls = lines(m.view());
    const auto n = ls.size();
    EXPECT_EQ(ls[n - 3], "│ " + std::string(71, 'x') + "… │") << "long lines are cut to the panel";
    EXPECT_EQ(ls[n - 4], "│ evil [2Jclear" + std::string(72 - 13, ' ') + " │");
}

TEST(LiveView, ColourModesStyleTheSameLayout) {
    Fixture fx;
    fx.snap = busy_snapshot();
    tui::Model plain(fx.config(term::Profile::None));
    plain.update(tui::TickMsg{});
    for (auto p : {term::Profile::TrueColor, term::Profile::Ansi256, term::Profile::Ansi16}) {
        tui::Model m(fx.config(p));
        m.update(tui::TickMsg{});
        const auto text = m.view();
        EXPECT_NE(text, plain.view());
        EXPECT_EQ(strip(text), plain.view()) << int(p);
    }
    tui::Model tc(fx.config(term::Profile::TrueColor));
    tc.update(tui::TickMsg{});
    const auto ls = lines(tc.view());
    EXPECT_EQ(ls[0],
              "\x1b[1mBrevane Meter\x1b[0m  \x1b[38;2;88;166;255mGET http://t/\x1b[0m"
              "\x1b[38;2;139;148;158m  ·  load\x1b[0m");
    EXPECT_EQ(ls[15],
              "\x1b[38;2;63;185;80m2xx 15\x1b[0m  \x1b[38;2;210;153;34m4xx 2\x1b[0m  "
              "\x1b[38;2;248;81;73m5xx 1\x1b[0m");
    EXPECT_EQ(ls[12], "\x1b[38;2;139;148;158mrps \x1b[0m \x1b[38;2;88;166;255m▃▅█\x1b[0m");
    // card: grey border, grey label, bold value
    const std::string card =
        "\x1b[38;2;139;148;158m│\x1b[0m \x1b[38;2;139;148;158mRequests\x1b[0m    \x1b[38;2;139;148;158m│\x1b[0m";
    EXPECT_EQ(ls[4].substr(0, card.size()), card);
    EXPECT_NE(ls[5].find("\x1b[1m12,345\x1b[0m"), std::string::npos);
}

TEST(LineWriter, DeliversWholeLinesWithText) {
    struct Case {
        std::vector<std::string> writes;
        std::vector<std::string> delivered;
    } cases[] = {
        {{"partial"}, {}},
        {{"par", "tial\n"}, {"partial"}},
        {{"a\nb\nc\n"}, {"a", "b", "c"}},
        {{"\n   \n\t\r\nx\n"}, {"x"}},
        {{"keep\r\n"}, {"keep\r"}},
        {{"one\ntwo"}, {"one"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> got;
        tui::LineWriter w([&](const std::string& l) { got.push_back(l); });
        for (auto& s : c.writes) EXPECT_EQ(w.write(s), s.size());
        EXPECT_EQ(got, c.delivered) << c.writes.front();
    }
}

TEST(Screen, KeysAndPainting) {
    struct KeyCase {
        std::string bytes;
        std::vector<std::string> keys;
    } keys[] = {
        {"q", {"q"}},
        {"\x03", {"ctrl+c"}},
        {"\x1b[A"
         "q",
         {"q"}},
        {"\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?62;22c", {}},
        {"\x1b", {"esc"}},
        {"xq\x03", {"x", "q", "ctrl+c"}},
    };
    for (auto& k : keys) EXPECT_EQ(tui::parse_keys(k.bytes), k.keys);

    struct PaintCase {
        std::string frame;
        int w, h;
        std::string bytes;
    } paints[] = {
        {"ab\ncd", 10, 5, "\x1b[Hab\x1b[K\r\ncd\x1b[K\x1b[J"},
        {"abcdef", 4, 5, "\x1b[Habcd\x1b[J"},
        {"\x1b[1mabcdef\x1b[0m", 3, 5, "\x1b[H\x1b[1mabc\x1b[0m\x1b[J"},
        // too tall: the blank lines go first, then the lines above the keys
        {"a\n\nb\n\nc", 5, 4, "\x1b[Ha\x1b[K\r\nb\x1b[K\r\n\x1b[K\r\nc\x1b[K\x1b[J"},
        {"a\n\nb\n\nc\nd", 5, 3, "\x1b[Ha\x1b[K\r\nb\x1b[K\r\nd\x1b[K\x1b[J"},
        {"a\nb\nc", 5, 1, "\x1b[Ha\x1b[K\x1b[J"},
    };
    for (auto& p : paints) EXPECT_EQ(tui::paint_bytes(p.frame, p.w, p.h), p.bytes) << p.frame;
}

TEST(Formats, MsPctRateAndFirstLine) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {tui::fmt_ms(0), "0ms"},         {tui::fmt_ms(-1), "0ms"},        {tui::fmt_ms(4.56), "4.6ms"},
        {tui::fmt_ms(12.7), "13ms"},     {tui::fmt_ms(9.96), "10.0ms"},   {tui::fmt_pct(1), "100.0%"},
        {tui::fmt_pct(0.9934), "99.3%"}, {tui::fmt_pct(0), "0.0%"},       {tui::fmt_rate(1234.4), "1234"},
        {tui::fmt_rate(45.67), "45.7"},  {tui::fmt_rate(99.96), "100.0"}, {tui::fmt_rate(100), "100"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(tui::first_line(std::string(61, 'a'), 60), std::string(60, 'a') + "…");
    EXPECT_EQ(tui::first_line(std::string(60, 'a') + "\nmore", 60), std::string(60, 'a'));
    metrics::Snapshot s;
    s.total = 3;
    s.failed = 3;
    auto text = tui::render_summary("T", "load", {}, term::new_theme(term::Mode::Plain), s);
    EXPECT_EQ(text.find("Status codes"), std::string::npos);
    EXPECT_EQ(text.find("Verdict"), std::string::npos);
    EXPECT_NE(text.find("  Requests    3  (0 ok, 3 failed, 0 timeouts)\n"), std::string::npos);
    // A target's body must not reach the terminal as commands (clear screen, window title).
    s.responses.push_back({.status = 200,
                           .count = 3,
                           .sample = "\x1b[2J\x1b]0;owned\x07"
                                     "body\rtext"});
    text = tui::render_summary("T", "load", {}, term::new_theme(term::Mode::Plain), s);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("body"), std::string::npos);
    EXPECT_EQ(tui::progress_line(metrics::Snapshot{.elapsed_seconds = 5}),
              "[  5s] users=0 rps=0 total=0 ok=0 fail=0 p95=0ms");
}

namespace {
// The far side of a pseudo-terminal: everything the view writes, and a way to type.
class FakeTerminal {
  public:
    FakeTerminal(int cols, int rows) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        resize(cols, rows);
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lk(mu_);
                out_.append(buf, size_t(n));
                cv_.notify_all();
            }
        });
    }
    ~FakeTerminal() {
        if (slave_ >= 0) ::close(slave_);  // the reader then sees the end
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return slave_ >= 0; }
    int fd() const { return slave_; }
    void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    void resize(int cols, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    // Waits until the output after the last match holds the text; false if it never came.
    bool saw(const std::string& text) {
        std::unique_lock lk(mu_);
        const bool found = cv_.wait_for(lk, 10s, [&] { return out_.find(text, from_) != std::string::npos; });
        if (found) from_ = out_.find(text, from_) + text.size();
        return found;
    }
    std::string all() {
        std::lock_guard lk(mu_);
        return out_;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    size_t from_ = 0;
};
}  // namespace

TEST(LiveView, LoopOnATerminal) {
    FakeTerminal tty(100, 30);
    ASSERT_TRUE(tty.ok());
    std::atomic<int> stops{0};
    metrics::Snapshot snap;
    tui::LiveView view(
        {theme(term::Profile::None), [&] { return snap; }, "GET http://t/", "load", [&] { ++stops; }, ""});
    auto root = base::Context::make();
    std::thread loop([&] { view.run(root, tty.fd(), tty.fd()); });

    EXPECT_TRUE(tty.saw("\x1b[?1049h")) << "the view takes the alternate screen";
    EXPECT_TRUE(tty.saw("● running"));
    // six cards in a row at 100 columns
    EXPECT_TRUE(tty.saw("│ In-flight   │\x1b[K"));
    view.post_line("hello from the scenario");
    EXPECT_TRUE(tty.saw("│ hello from the scenario"));

    tty.resize(40, 30);
    ::kill(::getpid(), SIGWINCH);  // the pseudo-terminal is not ours, so the kernel signals no one
    EXPECT_TRUE(tty.saw("│ RPS         │\x1b[K")) << "two cards in a row at 40 columns";

    tty.type("q");
    EXPECT_TRUE(tty.saw("◌ stopping…"));
    EXPECT_EQ(stops.load(), 1);
    view.post_finished();
    EXPECT_TRUE(tty.saw("● finished"));
    EXPECT_TRUE(tty.saw("q / ctrl+c: quit"));
    tty.type("\x1b[A\x03");  // an arrow key does nothing; ctrl+c quits once finished
    loop.join();
    EXPECT_TRUE(tty.saw("\x1b[?1049l")) << "the normal screen comes back";
    view.post_line("after the end");  // must not wait for a loop that is gone
    view.post_finished();
    EXPECT_EQ(stops.load(), 1);
}

TEST(LiveView, EndsWithTheRootContext) {
    FakeTerminal tty(80, 24);
    ASSERT_TRUE(tty.ok());
    tui::LiveView view({theme(term::Profile::None), [] { return metrics::Snapshot{}; }, "T", "load", {}, ""});
    auto root = base::Context::make();
    std::thread loop([&] { view.run(root, tty.fd(), tty.fd()); });
    EXPECT_TRUE(tty.saw("● running"));
    root->cancel();
    loop.join();
    EXPECT_TRUE(tty.saw("\x1b[?1049l"));
    view.post_line("late");
}

TEST(LiveView, RunsUnderTmux) {
    meter_testing::Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    if (::access("/usr/bin/tmux", X_OK) != 0) {
        if (std::getenv("CI")) FAIL() << "tmux is required in CI";
        GTEST_SKIP() << "tmux not installed";
    }
    char t[] = "/tmp/brevane-tmux-XXXXXX";
    const std::string dir = ::mkdtemp(t);
    const std::string tmux = "tmux -L brevane-meter-" + std::to_string(::getpid()) + " ";
    const std::string meter = std::string(BREVANE_BINARY_DIR) + "/bin/brevane-meter";
    sh(tmux + "new-session -d -x 100 -y 40 -s m \"cd " + dir + " && BREVANE_ACCESS_TOKEN=t " + meter + " " + ng.url() +
       " -u 4 -d 2s; echo EXIT=\\$?; sleep 60\"");
    auto wait_for = [&](const std::string& what) {
        for (int i = 0; i < 100; ++i) {
            auto pane = sh(tmux + "capture-pane -p -t m");
            if (pane.find(what) != std::string::npos) return pane;
            std::this_thread::sleep_for(100ms);
        }
        return sh(tmux + "capture-pane -p -t m");
    };
    auto running = wait_for("● running");
    EXPECT_NE(running.find("Brevane Meter  GET " + ng.url()), std::string::npos) << running;
    // A frame can reach tmux in more than one read: wait for its last line, then look at the rest.
    auto finished = wait_for("q / ctrl+c: quit");
    EXPECT_NE(finished.find("● finished"), std::string::npos) << finished;
    EXPECT_NE(finished.find("2xx "), std::string::npos);
    sh(tmux + "send-keys -t m q");
    auto after = wait_for("EXIT=");
    EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
    EXPECT_NE(after.find("Summary"), std::string::npos);
    sh(tmux + "kill-session -t m");

    // 80x24 is two rows short of the whole view: the blank lines give way, the
    // header and the keys stay; "q" stops a long load and the view stays.
    sh(tmux + "new-session -d -x 80 -y 24 -s s \"cd " + dir + " && BREVANE_ACCESS_TOKEN=t " + meter + " " + ng.url() +
       " -u 2 -d 60s; echo EXIT=\\$?; sleep 60\"");
    auto pane = [&](const std::string& what) {
        for (int i = 0; i < 100; ++i) {
            auto text = sh(tmux + "capture-pane -p -t s");
            if (text.find(what) != std::string::npos) return text;
            std::this_thread::sleep_for(100ms);
        }
        return sh(tmux + "capture-pane -p -t s");
    };
    auto busy = pane("2xx ");
    EXPECT_EQ(busy.rfind("Brevane Meter  GET", 0), 0u) << busy;
    EXPECT_NE(busy.find("q: stop load   ctrl+c: quit"), std::string::npos) << busy;
    EXPECT_NE(busy.find("│ Requests    ││ RPS         ││ Success     ││ Failed      ││ Timeouts    │"),
              std::string::npos)
        << busy;
    sh(tmux + "send-keys -t s q");
    auto stopped = pane("q / ctrl+c: quit");
    EXPECT_NE(stopped.find("● finished"), std::string::npos) << stopped;
    sh(tmux + "resize-window -t s -x 40 -y 30");
    auto narrow = pane("│ Requests    ││ RPS         │\n");
    EXPECT_NE(narrow.find("│ Success     ││ Failed      │\n"), std::string::npos) << narrow;
    sh(tmux + "send-keys -t s C-c");
    auto done = pane("EXIT=");
    EXPECT_NE(done.find("EXIT=0"), std::string::npos) << done;
    EXPECT_NE(done.find("Report written"), std::string::npos) << done;  // the summary came after the view
    sh(tmux + "kill-server");
    std::filesystem::remove_all(dir);
}
