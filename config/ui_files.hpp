#pragma once
// Answering the webview's requests on the program's own origin from the
// embedded UI files: nothing is read from disk.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_ui_files.hpp"

namespace brevane_config {

// Exact-key lookup over a set of files; keys begin with "/".
class UiFileTable {
  public:
    UiFileTable() = default;
    // Takes the files as the build embedded them (paths without the leading "/").
    explicit UiFileTable(std::vector<EmbeddedFile> files);
    static UiFileTable embedded();  // the table built into this program

    const EmbeddedFile* find(std::string_view key) const;  // key with leading "/"
    std::size_t size() const { return keys_.size(); }
    const std::vector<std::string>& keys() const { return keys_; }

  private:
    std::vector<std::string> keys_;    // sorted, each "/" + path
    std::vector<EmbeddedFile> files_;  // same order
};

// The file's own bytes: a stored Brotli form decompressed, or the stored bytes.
std::expected<std::string, std::string> file_bytes(const EmbeddedFile& file);

struct UiFile {
    std::string data;         // the file's bytes; empty when `brotli` holds them
    std::string_view brotli;  // the stored Brotli form, when the caller takes it
    std::string content_type;
    std::string key;  // the entry that answered ("/index.html" for a fallback to the page)
};

// The request path is the URL's path (query and fragment already removed).
// With `take_brotli` a file stored compressed is answered in its Brotli form
// (for a client that accepts the "br" content coding); otherwise every answer
// is the file's own bytes. A stored form that cannot be decompressed fails.
std::expected<UiFile, std::string> resolve_ui_file(const UiFileTable& table, std::string_view request_path,
                                                   bool take_brotli = false);

// "text/html" for .html, "text/javascript" for .js, ... by the requested path.
std::string ui_content_type(std::string_view requested_path, std::string_view answered_key);

}  // namespace brevane_config
