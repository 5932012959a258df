#pragma once
#include <cstddef>
#include <string_view>

namespace brevane_config {

// One file of the built web UI, as embedded at build time.
struct EmbeddedFile {
    std::string_view path;  // relative to the UI root, "/"-separated, no leading "/"
    std::string_view data;  // the stored bytes: the file's own, or their Brotli form
    bool brotli = false;    // `data` is the file compressed with Brotli (RFC 7932)
    std::size_t size = 0;   // the file's own size, when `brotli`
};

// The table of embedded UI files, sorted by path.
const EmbeddedFile* embedded_ui_files(std::size_t& count);

}  // namespace brevane_config
