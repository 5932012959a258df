#pragma once
// Number, byte-size and sparkline texts shared by the live view, the progress
// lines and the summary. All pure.
#include <cstdint>
#include <string>
#include <vector>

namespace brevane_meter::term {

std::string fmt_count(int64_t n);
std::string fmt_bytes(int64_t n);
std::string fmt_float(int decimals, double v);
std::string group(const std::string& digits);
std::string sparkline(const std::vector<double>& values, int width);

}  // namespace brevane_meter::term
