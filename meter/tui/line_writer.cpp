#include <cstring>

#include "tui/live_view.hpp"

namespace brevane_meter::tui {

size_t LineWriter::write(std::string_view bytes) {
    std::lock_guard lk(mu_);
    buf_.append(bytes);
    size_t from = 0;
    for (size_t end; (end = buf_.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = buf_.substr(from, end - from);
        if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) deliver_(line);
    }
    buf_.erase(0, from);
    return bytes.size();
}

}  // namespace brevane_meter::tui
