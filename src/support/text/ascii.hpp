#pragma once
// ASCII case folding for protocol text (header and cookie names, schemes,
// hosts), where only A-Z fold and other bytes stay as they are.

#include <string>
#include <string_view>

namespace brevane_lib::support::text {

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace brevane_lib::support::text
