#pragma once
// RFC 4180 records: quoted fields with "" escapes, CRLF or LF line ends, a
// last line with or without its line end.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_meter::data {

struct CsvRecord {
    int line = 0;  // the line the record starts on, from 1
    std::vector<std::string> fields;
};

// Empty lines carry no record and are skipped. Errors read "line N: <what>".
std::expected<std::vector<CsvRecord>, std::string> parse_csv(std::string_view text, char delimiter);

}  // namespace brevane_meter::data
