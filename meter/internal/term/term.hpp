#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brevane_meter::term {

enum class Mode { Live, Plain };

// Plain when asked, when BREVANE_PLAIN=1, NO_COLOR is non-empty, TERM=dumb,
// or the output is not a terminal.
Mode detect(FILE* out, bool force_plain);
bool is_tty(FILE* out);

struct Style {
  std::string sgr;  // escape parameters, empty for none
  bool plain = true;
  std::string operator()(const std::string& text) const;
};

struct Theme {
  Style title, subtle, accent, success, warn, error, badge_ok, badge_warn, badge_err, badge_info, panel, key, val;
  bool plain = true;
};
Theme new_theme(Mode mode);

// A rounded box around the lines, width columns wide in all.
std::string panel(const Theme& th, const std::string& text, int width);

std::string fmt_count(int64_t n);
std::string fmt_bytes(int64_t n);
std::string fmt_float(int decimals, double v);
std::string group(const std::string& digits);
std::string sparkline(const std::vector<double>& values, int width);
// Columns taken on a terminal (code points; styles ignored).
int display_width(const std::string& s);

}  // namespace brevane_meter::term
