#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevane_meter::script {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads header lines into `out` (cleared first, its capacity kept): names in
// lower case, in order of first appearance, a repeated name's values joined
// with ", ". A status line starts the list afresh (an interim answer's head
// gives way); lines without a colon are skipped; a folded line continues the
// value before it.
void parse_head(std::string_view head, HeaderList& out);

// The value of `name` (any case) in a list made by parse_head, or null.
const std::string* find_header(const HeaderList& list, std::string_view name);

}  // namespace brevane_meter::script
