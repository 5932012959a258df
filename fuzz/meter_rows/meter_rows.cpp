// Data-source rows. The first byte picks the reader (even: CSV, odd: JSON)
// and, for CSV, the delimiter and whether there is a header row; the rest is
// the file's text. Every CSV row must have one value per column.
#include <cstdint>
#include <string_view>

#include "data/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const nlohmann::json columns;  // none given
    auto rows = (pick & 1) ? brevane_meter::data::json_rows(text, columns)
                           : brevane_meter::data::csv_rows(text, (pick & 2) ? ';' : ',', (pick & 4) != 0, columns);
    // CSV rows all have the header's width (JSON objects may each name their own keys).
    if (!(pick & 1) && rows && !rows->empty()) {
        const auto width = (*rows)[0].size();
        for (const auto& r : *rows)
            if (r.size() != width) __builtin_trap();
    }
    return 0;
}
