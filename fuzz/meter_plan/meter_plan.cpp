// Load-test plans: the reader must refuse any text with a message, never
// crash (numbers past the double range, deep nesting), and a plan it accepts
// must pass through the checks.
#include <cstdint>
#include <string>

#include "plan/checks.hpp"
#include "plan/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto plan = brevane_meter::plan::read_plan_text(text);
    if (!plan) {
        if (plan.error().rfind("parsePlan: ", 0) != 0) __builtin_trap();
        return 0;
    }
    (void)brevane_meter::plan::check_plan(*plan);
    (void)brevane_meter::plan::plan_targets(*plan);
    return 0;
}
