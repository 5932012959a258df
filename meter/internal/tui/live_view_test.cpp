#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "internal/tui/live_view.hpp"
#include "internal/tui/summary.hpp"
#include "test_support/nginx.hpp"

using namespace brevane_meter;
using namespace std::chrono_literals;

namespace {
tui::Config plain_config(metrics::Snapshot s, int* stops) {
  return {term::new_theme(term::Mode::Plain), [s] { return s; }, "GET http://t/", "load", [stops] { ++*stops; }, ""};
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

TEST(LiveView, LayoutFollowsTheWindow) {
  metrics::Snapshot s;
  s.status = {{"200", 10}, {"201", 5}, {"404", 2}, {"503", 1}};
  int stops = 0;
  tui::Model m(plain_config(s, &stops));
  m.tick();
  struct Case {
    int w, h, card_rows, log_lines;
  } cases[] = {{80, 24, 2, 6}, {40, 24, 5, 6}, {170, 10, 1, 3}, {10, 40, 10, 12}, {0, 24, 2, 6}};
  for (auto& c : cases) {
    tui::Model v(plain_config(s, &stops));
    v.tick();
    v.resize(c.w, c.h);
    for (int i = 0; i < 20; ++i) v.line("line " + std::to_string(i));
    auto text = v.view();
    // each row of cards starts with a top border at column 0
    int rows = 0;
    for (size_t p = 0; (p = text.find("\n╭", p)) != std::string::npos; ++p) ++rows;
    EXPECT_EQ(rows - 1, c.card_rows) << "width " << c.w;  // the log panel adds one
    EXPECT_EQ(count(text, "│ line "), c.log_lines) << "height " << c.h;
  }
  auto text = m.view();
  EXPECT_NE(text.find("2xx 15  4xx 2  5xx 1\n"), std::string::npos);
  EXPECT_NE(text.find("● running"), std::string::npos);
}

TEST(LiveView, StopKeysAndLog) {
  int stops = 0;
  tui::Model m(plain_config({}, &stops));
  EXPECT_FALSE(m.key("q"));
  EXPECT_EQ(stops, 1);
  EXPECT_NE(m.view().find("◌ stopping…"), std::string::npos);
  EXPECT_NE(m.view().find("q: stop load"), std::string::npos);
  m.finished();
  EXPECT_NE(m.view().find("● finished"), std::string::npos);
  EXPECT_NE(m.view().find("q / ctrl+c: quit"), std::string::npos);
  EXPECT_TRUE(m.key("ctrl+c"));
  for (int i = 0; i < 501; ++i) m.line(std::to_string(i));
  EXPECT_EQ(m.log_size(), 500u);
  EXPECT_NE(m.view().find("no responses yet"), std::string::npos);
}

TEST(Formats, MsPctRateAndFirstLine) {
  EXPECT_EQ(tui::fmt_ms(0), "0ms");
  EXPECT_EQ(tui::fmt_ms(-1), "0ms");
  EXPECT_EQ(tui::fmt_ms(4.56), "4.6ms");
  EXPECT_EQ(tui::fmt_ms(12.7), "13ms");
  EXPECT_EQ(tui::fmt_pct(1), "100.0%");
  EXPECT_EQ(tui::fmt_pct(0.9934), "99.3%");
  EXPECT_EQ(tui::fmt_rate(1234.4), "1234");
  EXPECT_EQ(tui::fmt_rate(99.96), "100.0");
  EXPECT_EQ(tui::first_line(std::string(61, 'a'), 60), std::string(60, 'a') + "…");
  EXPECT_EQ(tui::first_line(std::string(60, 'a') + "\nmore", 60), std::string(60, 'a'));
  metrics::Snapshot s;
  s.total = 3;
  s.failed = 3;
  auto text = tui::render_summary("T", "load", {}, term::new_theme(term::Mode::Plain), s);
  EXPECT_EQ(text.find("Status codes"), std::string::npos);
  EXPECT_EQ(text.find("Verdict"), std::string::npos);
  EXPECT_NE(text.find("  Requests    3  (0 ok, 3 failed, 0 timeouts)\n"), std::string::npos);
  EXPECT_EQ(tui::progress_line(metrics::Snapshot{.elapsed_seconds = 5}), "[  5s] users=0 rps=0 total=0 ok=0 fail=0 p95=0ms");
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
  auto finished = wait_for("● finished");
  EXPECT_NE(finished.find("q / ctrl+c: quit"), std::string::npos) << finished;
  EXPECT_NE(finished.find("2xx "), std::string::npos);
  sh(tmux + "send-keys -t m q");
  auto after = wait_for("EXIT=");
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_NE(after.find("Summary"), std::string::npos);
  sh(tmux + "kill-server");
  std::filesystem::remove_all(dir);
}
