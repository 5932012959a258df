#include "ui_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace brevane_config {
namespace {

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

UiFileTable::UiFileTable(std::vector<EmbeddedFile> files) {
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return files[a].path < files[b].path; });
    for (auto i : order) {
        keys_.push_back("/" + std::string(files[i].path));
        files_.push_back(files[i]);
    }
}

std::expected<std::string, std::string> file_bytes(const EmbeddedFile& file) {
    if (!file.brotli) return std::string(file.data);
    std::string out(file.size, '\0');
    std::size_t got = out.size();
    auto r = BrotliDecoderDecompress(file.data.size(), reinterpret_cast<const std::uint8_t*>(file.data.data()), &got,
                                     reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || got != file.size)
        return std::unexpected("embedded file cannot be decompressed: " + std::string(file.path));
    return out;
}

UiFileTable UiFileTable::embedded() {
    std::size_t n = 0;
    const EmbeddedFile* f = embedded_ui_files(n);
    return UiFileTable(std::vector<EmbeddedFile>(f, f + n));
}

const EmbeddedFile* UiFileTable::find(std::string_view key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (it == keys_.end() || *it != key) return nullptr;
    return &files_[static_cast<std::size_t>(it - keys_.begin())];
}

std::string ui_content_type(std::string_view requested, std::string_view answered_key) {
    if (ends_with(requested, ".html")) return "text/html";
    if (ends_with(requested, ".js")) return "text/javascript";
    if (ends_with(requested, ".css")) return "text/css";
    if (ends_with(requested, ".svg")) return "image/svg+xml";
    if (answered_key == "/index.html" || ends_with(answered_key, ".html")) return "text/html";
    // Files the page names by their own extension (fonts, workers' maps, ...).
    if (ends_with(requested, ".woff2")) return "font/woff2";
    if (ends_with(requested, ".json") || ends_with(requested, ".map")) return "application/json";
    if (ends_with(requested, ".png")) return "image/png";
    if (ends_with(requested, ".wasm")) return "application/wasm";
    return "application/octet-stream";
}

std::expected<UiFile, std::string> resolve_ui_file(const UiFileTable& table, std::string_view request_path,
                                                   bool take_brotli) {
    std::string_view raw = request_path;
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (const auto* file = table.find(key)) {
            UiFile out{{}, {}, ui_content_type(path, key), key};
            if (take_brotli && file->brotli) {
                out.brotli = file->data;
                return out;
            }
            auto bytes = file_bytes(*file);
            if (!bytes) return std::unexpected(bytes.error());
            out.data = std::move(*bytes);
            return out;
        }
    }
    return std::unexpected("asset not found: " + path);
}

}  // namespace brevane_config
