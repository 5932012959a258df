#include "live_view.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "internal/tui/summary.hpp"

namespace brevane_meter::tui {

namespace {
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}
std::string join_h(const std::vector<std::string>& blocks) {
  std::vector<std::vector<std::string>> ls;
  size_t rows = 0;
  for (auto& b : blocks) {
    ls.push_back(lines_of(b));
    rows = std::max(rows, ls.back().size());
  }
  std::string out;
  for (size_t r = 0; r < rows; ++r) {
    if (r) out += "\n";
    for (auto& l : ls) out += r < l.size() ? l[r] : "";
  }
  return out;
}
std::string fmt0(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
}  // namespace

bool Model::key(const std::string& k) {
  if (k != "q" && k != "ctrl+c") return false;
  if (finished_) return true;
  stopping_ = true;
  if (cfg_.stop_load) cfg_.stop_load();
  return false;
}

void Model::line(const std::string& l) {
  log_.push_back(l);
  while (log_.size() > 500) log_.pop_front();
}

std::string Model::view() const {
  const auto& th = cfg_.theme;
  const int W = width_ < 1 ? 80 : width_;
  std::string out = th.title("Brevane Meter") + "  " + th.accent(cfg_.target) + th.subtle("  ·  " + cfg_.scenario) + "\n";
  const std::string badge = finished_ ? th.success("● finished") : stopping_ ? th.warn("◌ stopping…") : th.accent("● running");
  out += badge + "  " + th.subtle(fmt0("elapsed %.0fs", snap_.elapsed_seconds));
  if (!snap_.stage.empty()) out += th.subtle("  ·  " + snap_.stage);
  out += "\n\n";
  const std::pair<std::string, std::string> cards[] = {
      {"Requests", term::fmt_count(snap_.total)}, {"RPS", fmt_rate(snap_.rps)}, {"Success", fmt_pct(snap_.success_rate)},
      {"Failed", term::fmt_count(snap_.failed)}, {"Timeouts", term::fmt_count(snap_.timeouts)},
      {"In-flight", term::fmt_count(snap_.in_flight)}, {"Users", term::fmt_count(snap_.active_users)},
      {"p95", fmt_ms(snap_.latency.p95)}, {"Data", term::fmt_bytes(snap_.bytes)}, {"Elapsed", fmt0("%.0fs", snap_.elapsed_seconds)}};
  const int per_row = std::max(1, W / 16);
  std::vector<std::string> rows, row;
  for (auto& [label, value] : cards) {
    row.push_back(term::panel(th, th.subtle(label) + "\n" + th.val(value), 15));
    if (static_cast<int>(row.size()) == per_row) rows.push_back(join_h(row)), row.clear();
  }
  if (!row.empty()) rows.push_back(join_h(row));
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
  out += "\n\n";
  const int S = std::clamp(W - 12, 8, 60);
  std::vector<double> rps, p95, err;
  for (auto& p : snap_.series) rps.push_back(p.rps), p95.push_back(p.p95), err.push_back(p.err_rps);
  out += th.key("rps ") + " " + th.accent(term::sparkline(rps, S)) + "\n";
  out += th.key("p95 ") + " " + th.warn(term::sparkline(p95, S)) + "\n";
  out += th.key("err ") + " " + th.error(term::sparkline(err, S)) + "\n";
  int64_t cls[5] = {0, 0, 0, 0, 0};
  for (auto& [code, n] : snap_.status) {
    const char c = code.empty() ? ' ' : code[0];
    cls[c == '2' ? 0 : c == '3' ? 1 : c == '4' ? 2 : c == '5' ? 3 : 4] += n;
  }
  const char* names[] = {"2xx", "3xx", "4xx", "5xx", "other"};
  const term::Style* styles[] = {&th.success, &th.accent, &th.warn, &th.error, &th.subtle};
  std::string bar;
  for (int i = 0; i < 5; ++i)
    if (cls[i] != 0) bar += (*styles[i])(std::string(names[i]) + " " + term::fmt_count(cls[i])) + "  ";
  if (bar.empty()) bar = th.subtle("no responses yet");
  else bar.resize(bar.size() - 2);
  out += bar + "\n\n";
  const int N = std::clamp(height_ - 18, 3, 12);
  std::string log;
  const size_t from = log_.size() > size_t(N) ? log_.size() - N : 0;
  for (size_t i = from; i < log_.size(); ++i) log += (i > from ? "\n" : "") + log_[i];
  if (log_.empty()) log = th.subtle("(scenario log)");
  out += term::panel(th, log, std::max(10, W - 4)) + "\n";
  out += finished_ ? th.subtle("q / ctrl+c: quit") : th.subtle("q: stop load") + th.subtle("   ctrl+c: quit");
  if (!cfg_.dash_url.empty()) out += th.subtle("   web: " + cfg_.dash_url);
  return out;
}

LiveView::LiveView(Config cfg) : model_(std::move(cfg)) {}

void LiveView::post_line(const std::string& l) {
  std::lock_guard lk(mu_);
  model_.line(l);
}

void LiveView::post_finished() {
  std::lock_guard lk(mu_);
  model_.finished();
  finished_posted_ = true;
}

void LiveView::run(std::shared_ptr<base::Context> root) {
  termios saved{};
  const bool tty = ::isatty(STDIN_FILENO);
  if (tty) {
    ::tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::fputs("\x1b[?1049h\x1b[?25l", stdout);
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    if (root->cancelled()) break;
    bool quit = false;
    {
      std::lock_guard lk(mu_);
      winsize ws{};
      if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) model_.resize(ws.ws_col, ws.ws_row);
      if (std::chrono::steady_clock::now() >= next_tick) {
        if (!model_.is_finished()) model_.tick();
        next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      }
      std::string frame = model_.view();
      std::string out = "\x1b[H";
      for (size_t p = 0; (p = frame.find('\n', p)) != std::string::npos; p += 5) frame.replace(p, 1, "\x1b[K\r\n");
      out += frame + "\x1b[K\x1b[J";
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
    }
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (tty && ::poll(&pfd, 1, 100) > 0) {
      char buf[16];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      for (ssize_t i = 0; i < n && !quit; ++i) {
        std::string k = buf[i] == 3 ? "ctrl+c" : std::string(1, buf[i]);
        std::lock_guard lk(mu_);
        quit = model_.key(k);
      }
    } else if (!tty) {
      root->wait_for(std::chrono::milliseconds(100));
    }
    if (quit) break;
  }
  std::fputs("\x1b[?25h\x1b[?1049l", stdout);
  std::fflush(stdout);
  if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace brevane_meter::tui
