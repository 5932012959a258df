#pragma once
// Measuring and cutting terminal text that may hold colour escape sequences.
#include <string>
#include <vector>

namespace brevane_meter::term {

// Columns the text takes on a terminal: escape sequences take none, wide
// characters two, combining marks none.
int display_width(const std::string& s);

// The first columns of the text; an open colour is closed at the cut. When the
// text is cut, tail (counted in the width) ends it.
std::string truncate(const std::string& s, int width, const std::string& tail = "");

// The text broken into chunks of at most width columns; a colour open at a
// break is closed there and opened again on the next chunk.
std::vector<std::string> hard_wrap(const std::string& s, int width);

std::vector<std::string> split_lines(const std::string& s);

// Text safe to draw: control characters (escape included) are dropped, a tab
// becomes a blank.
std::string printable(const std::string& s);

}  // namespace brevane_meter::term
