#pragma once
// The relay's wire vocabulary: one Control per text message, one data frame
// (an 8-byte big-endian stream id, then the payload) per binary message.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_lib::infrastructure::tunnel {

// Header name to its values, in order; the names' order means nothing.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// Writes a header map as a JSON object of lists, each text through `put`
// (the escaping is the caller's: the relay's messages and the page's events
// escape differently).
template <class Put>
void put_header_object(std::string& out, const HeaderMap& headers, Put put) {
    out += '{';
    bool first = true;
    for (const auto& [name, values] : headers) {
        if (!first) out += ',';
        first = false;
        put(out, name);
        out += ":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            put(out, values[i]);
        }
        out += ']';
    }
    out += '}';
}

struct Control {
    std::string type;
    std::uint64_t id = 0;
    std::string subdomain;
    std::string key;
    std::string agent;
    std::string url;
    std::string code;
    std::string message;
    std::string method;
    std::string path;
    bool no_body = false;
    std::int32_t status = 0;
    HeaderMap headers;

    bool operator==(const Control&) const = default;
};

// Compact JSON; members holding their default are left out, `type` first.
std::string encode_control(const Control& c);
// Strict: one object, `type` required, no null, no repeated known member,
// unknown members skipped whatever they hold.
std::expected<Control, std::string> decode_control(std::string_view text);

inline constexpr std::size_t kFrameIdBytes = 8;

// One allocation of exactly 8 + payload bytes.
std::string encode_data_frame(std::uint64_t id, std::string_view payload);
struct DataFrame {
    std::uint64_t id;
    std::string_view payload;  // borrows the message
};
// A message shorter than 8 bytes is no frame.
std::expected<DataFrame, std::string> decode_data_frame(std::string_view message);

// The program's own agent text: "brevane-desktop/<version> (<os>/<arch>)".
std::string agent_text();

}  // namespace brevane_lib::infrastructure::tunnel
