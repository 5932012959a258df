#pragma once
#include <string>

#include "metrics/snapshot.hpp"
#include "scenario/scenario.hpp"
#include "term/term.hpp"

namespace brevane_meter::tui {

std::string fmt_ms(double x);
std::string fmt_pct(double f);
std::string fmt_rate(double x);
std::string first_line(const std::string& s, size_t n);
std::string render_summary(const std::string& target, const std::string& scenario, const scenario::Verdict& v,
                           const term::Theme& th, const metrics::Snapshot& s);
// One plain progress line, without its line end.
std::string progress_line(const metrics::Snapshot& s);

}  // namespace brevane_meter::tui
