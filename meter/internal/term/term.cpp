#include "term.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace brevane_meter::term {

bool is_tty(FILE* out) { return out && ::isatty(::fileno(out)); }

Mode detect(FILE* out, bool force_plain) {
  if (force_plain) return Mode::Plain;
  if (const char* p = std::getenv("BREVANE_PLAIN"); p && std::strcmp(p, "1") == 0) return Mode::Plain;
  if (const char* p = std::getenv("NO_COLOR"); p && *p) return Mode::Plain;
  if (const char* p = std::getenv("TERM"); p && std::strcmp(p, "dumb") == 0) return Mode::Plain;
  if (!is_tty(out)) return Mode::Plain;
  return Mode::Live;
}

std::string Style::operator()(const std::string& text) const {
  if (plain || sgr.empty()) return text;
  return "\x1b[" + sgr + "m" + text + "\x1b[0m";
}

Theme new_theme(Mode mode) {
  const bool plain = mode == Mode::Plain;
  auto st = [plain](std::string sgr) { return Style{std::move(sgr), plain}; };
  const std::string grey = "38;2;139;148;158";
  Theme t;
  t.plain = plain;
  t.title = st("1");
  t.subtle = st(grey);
  t.accent = st("38;2;88;166;255");
  t.success = st("38;2;63;185;80");
  t.warn = st("38;2;210;153;34");
  t.error = st("38;2;248;81;73");
  t.badge_ok = st("1;38;2;13;17;23;48;2;63;185;80");
  t.badge_warn = st("1;38;2;13;17;23;48;2;210;153;34");
  t.badge_err = st("1;38;2;13;17;23;48;2;248;81;73");
  t.badge_info = st("1;38;2;13;17;23;48;2;88;166;255");
  t.panel = st(grey);
  t.key = st(grey);
  t.val = st("1");
  return t;
}

int display_width(const std::string& s) {
  int w = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {  // skip an escape sequence
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    if ((c & 0xC0) != 0x80) ++w;
  }
  return w;
}

std::string panel(const Theme& th, const std::string& text, int width) {
  const int inner = std::max(1, width - 4);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  if (lines.empty()) lines.emplace_back();
  auto rep = [](const std::string& g, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += g;
    return o;
  };
  std::string out = th.panel("╭" + rep("─", inner + 2) + "╮") + "\n";
  for (auto& l : lines) {
    std::string cut = l;
    while (display_width(cut) > inner && !cut.empty()) {
      // drop one code point from the end
      size_t p = cut.size() - 1;
      while (p > 0 && (static_cast<unsigned char>(cut[p]) & 0xC0) == 0x80) --p;
      cut.erase(p);
    }
    out += th.panel("│") + " " + cut + std::string(inner - display_width(cut), ' ') + " " + th.panel("│") + "\n";
  }
  out += th.panel("╰" + rep("─", inner + 2) + "╯");
  return out;
}

std::string group(const std::string& d) {
  if (d.size() < 4) return d;
  std::string out;
  size_t first = d.size() % 3;
  if (first) out = d.substr(0, first);
  for (size_t i = first; i < d.size(); i += 3) {
    if (!out.empty()) out += ',';
    out += d.substr(i, 3);
  }
  return out;
}

std::string fmt_count(int64_t n) {
  const uint64_t mag = n < 0 ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
  return (n < 0 ? "-" : "") + group(std::to_string(mag));
}

std::string fmt_float(int decimals, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);  // round half to even on exact ties
  std::string s = buf;
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  auto dot = s.find('.');
  std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : s.substr(dot);
  return (neg ? "-" : "") + group(ip) + fp;
}

std::string fmt_bytes(int64_t n) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  return fmt_float(1, v) + " " + units[u];
}

std::string sparkline(const std::vector<double>& values, int width) {
  static const char* glyphs[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  if (width < 1 || values.empty()) return "";
  size_t from = values.size() > size_t(width) ? values.size() - width : 0;
  double mx = 0;
  for (size_t i = from; i < values.size(); ++i) mx = std::max(mx, values[i]);
  std::string out;
  for (size_t i = from; i < values.size(); ++i) {
    int idx = 0;
    if (mx > 0) idx = std::clamp(static_cast<int>(values[i] / mx * 7 + 0.5), 0, 7);
    out += glyphs[idx];
  }
  return out;
}

}  // namespace brevane_meter::term
