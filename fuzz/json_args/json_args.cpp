// The reader of command arguments: strict JSON text to a value, and the
// value written back.
#include <cstdint>
#include <string_view>

#include "support/json/strict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sj = brevane_lib::support::json;
    auto v = sj::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    if (v) {
        auto text = sj::write_canonical(*v);
        // What was written must read back the same.
        auto again = sj::parse_strict(text);
        if (!again || *again != *v) __builtin_trap();
    }
    return 0;
}
