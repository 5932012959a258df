// The relay's messages. The first byte picks the kind (even: a text message
// read as a control, odd: a binary data frame); the rest is the message. A
// control that reads must write text that reads back to the same record, and
// a data frame must write back to the same bytes.
#include <cstdint>
#include <string>

#include "infrastructure/tunnel/protocol.hpp"

namespace tunnel = brevane_lib::infrastructure::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        auto c = tunnel::decode_control(in);
        if (!c) return 0;
        auto text = tunnel::encode_control(*c);
        auto again = tunnel::decode_control(text);
        if (!again || !(*again == *c) || tunnel::encode_control(*again) != text) __builtin_trap();
    } else {
        auto f = tunnel::decode_data_frame(in);
        if (!f) {
            if (in.size() >= tunnel::kFrameIdBytes) __builtin_trap();
            return 0;
        }
        if (tunnel::encode_data_frame(f->id, f->payload) != in) __builtin_trap();
    }
    return 0;
}
