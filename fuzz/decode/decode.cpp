// Response body decoding. The first line is the Content-Encoding value
// (none when the input has no line break), the rest the body.
#include <cstdint>
#include <optional>
#include <string>

#include "infrastructure/http/decode.hpp"

namespace http = brevane_lib::infrastructure::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    auto nl = in.find('\n');
    std::optional<std::string> coding;
    std::string body = in;
    if (nl != std::string::npos) {
        coding = in.substr(0, nl);
        body = in.substr(nl + 1);
    }
    // A small cap keeps a compression bomb from filling the run's memory.
    (void)http::decode_response_body(coding, body, std::size_t{8} << 20);
    return 0;
}
