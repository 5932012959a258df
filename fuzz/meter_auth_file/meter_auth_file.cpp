// The auth file. A file that reads must write back to text that reads to
// the same times (years a nanosecond clock cannot hold included).
#include <cstdint>
#include <string>

#include "auth/authfile.hpp"

namespace af = brevane_meter::authfile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)af::parse_time(text);
    auto f = af::read_text(text);
    if (!f) return 0;
    auto again = af::read_text(af::to_text(*f));
    if (!again) __builtin_trap();
    if (again->access_expires_at != f->access_expires_at || again->refresh_expires_at != f->refresh_expires_at ||
        again->obtained_at != f->obtained_at)
        __builtin_trap();
    return 0;
}
