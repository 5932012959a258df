// Request files (.http): parsing with variables, so substitution runs over
// the whole text. A parsed request always has a method in upper case.
#include <cstdint>
#include <string>

#include "httpfile/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto reqs = brevane_meter::httpfile::parse(text, {{"host", "http://127.0.0.1:9"}, {"a.b-c_1", "v"}});
    if (!reqs) return 0;
    for (const auto& r : *reqs) {
        if (r.method.empty()) __builtin_trap();
        for (char c : r.method)
            if (c >= 'a' && c <= 'z') __builtin_trap();
    }
    return 0;
}
