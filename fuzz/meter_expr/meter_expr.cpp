// Expressions (conditions, thresholds' neighbours). Compiling never crashes;
// an error always says where; a compiled expression evaluates.
#include <cstdint>
#include <string>

#include "expr/expr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    auto e = brevane_meter::expr::compile(source);
    if (!e) {
        if (e.error().rfind("expression: ", 0) != 0) __builtin_trap();
        if (e.error().find('\0') != std::string::npos) __builtin_trap();
        return 0;
    }
    auto lookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "n") return "42";
        if (name == "s") return "text";
        return std::nullopt;
    };
    (void)e->truthy(lookup);
    (void)e->text(lookup);
    return 0;
}
