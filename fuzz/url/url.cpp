// URL parse and redirect resolution. The first line is the base, the rest
// the reference. A URL that parses must serialise to text that parses to
// itself, with the host the client will connect to.
#include <cstdint>
#include <string>

#include "infrastructure/http/cookie_jar.hpp"
#include "infrastructure/http/url.hpp"

namespace http = brevane_lib::infrastructure::http;

namespace {
void check_stable(const http::ParsedUrl& u) {
    if (!u.is_http()) return;
    std::string text = u.serialize();
    auto again = http::parse_url(text);
    if (!again || again->serialize() != text || again->host != u.host) __builtin_trap();
    if (http::url_host(text) != u.host) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    auto nl = in.find('\n');
    std::string base = in.substr(0, nl);
    auto b = http::parse_url(base);
    if (b) check_stable(*b);
    (void)http::url_path(base);
    if (b && nl != std::string::npos) {
        auto r = http::resolve_url(*b, in.substr(nl + 1));
        if (r) check_stable(*r);
    }
    return 0;
}
