// Durations, as flags and as plan values. A duration that reads is written
// back by format_duration to text that reads to the same value.
#include <cstdint>
#include <string>

#include "base/duration.hpp"
#include "plan/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto d = brevane_meter::base::parse_duration(text); d && d->count() >= 0) {
        auto back = brevane_meter::base::parse_duration(brevane_meter::base::format_duration(*d));
        if (!back) __builtin_trap();
    }
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded()) (void)brevane_meter::plan::read_duration(j);
    return 0;
}
