// Set-Cookie values and cookie dates.
#include <cstdint>
#include <string>

#include "infrastructure/http/cookie_jar.hpp"

namespace http = brevane_lib::infrastructure::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    (void)http::parse_cookie_date(in);
    auto c = http::parse_set_cookie(in, 1'700'000'000);
    if (c) {
        if (c->name.empty()) __builtin_trap();
        (void)http::domain_matches("a.example", c->domain);
        (void)http::allowed_by_list(c->domain, {"example", c->name});
    }
    return 0;
}
