#include "infrastructure/http/decode.hpp"

#include <cctype>

#include <brotli/decode.h>
#include <zlib.h>

#include "infrastructure/http/url.hpp"

namespace brevane_lib::infrastructure::http {

namespace {

enum class Stage { Ok, Corrupt, TooLarge };

// windowBits: 16+15 gzip, 15 zlib, -15 raw deflate. Stops after the first
// stream end, so bytes after a gzip member's trailer are ignored.
Stage inflate_all(const std::string& in, int window_bits, std::size_t cap, std::string& out) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return Stage::Corrupt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(0);
    std::size_t offset = 0;
    char buf[32768];
    Stage result = Stage::Corrupt;
    for (;;) {
        if (zs.avail_in == 0 && offset < in.size()) {
            std::size_t n = std::min<std::size_t>(in.size() - offset, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + offset));
            zs.avail_in = static_cast<uInt>(n);
            offset += n;
        }
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = sizeof buf - zs.avail_out;
        if (out.size() + produced > cap) {
            result = Stage::TooLarge;
            break;
        }
        out.append(buf, produced);
        if (rc == Z_STREAM_END) {
            result = Stage::Ok;
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offset >= in.size()) break;  // truncated
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    return result;
}

Stage brotli_all(const std::string& in, std::size_t cap, std::string& out) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return Stage::Corrupt;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    std::size_t avail_in = in.size();
    uint8_t buf[4096];
    Stage result = Stage::Corrupt;
    for (;;) {
        uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        auto rc = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        std::size_t produced = sizeof buf - avail_out;
        if (out.size() + produced > cap) {
            result = Stage::TooLarge;
            break;
        }
        out.append(reinterpret_cast<char*>(buf), produced);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            result = Stage::Ok;
            break;
        }
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        break;  // error, or input ended early
    }
    BrotliDecoderDestroyInstance(st);
    return result;
}

std::string too_large(std::size_t cap) {
    return "error decoding response body: the decoded body exceeds " + std::to_string(cap) + " bytes";
}

}  // namespace

std::vector<std::string> parse_content_encoding(const std::string& value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(',', start);
        if (end == std::string::npos) end = value.size();
        std::string piece(trim_ascii(std::string_view(value).substr(start, end - start)));
        for (char& c : piece)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!piece.empty() && piece != "identity") out.push_back(piece);
        start = end + 1;
    }
    return out;
}

std::expected<std::string, std::string> decode_response_body(const std::optional<std::string>& content_encoding,
                                                             std::string raw, std::size_t cap) {
    if (!content_encoding) return raw;
    auto codings = parse_content_encoding(*content_encoding);
    if (codings.empty()) return raw;
    std::string current;
    bool have_current = false;  // false: the current data is `raw` itself
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        const std::string& in = have_current ? current : raw;
        std::string out;
        Stage st;
        if (*it == "gzip" || *it == "x-gzip") {
            st = inflate_all(in, 16 + 15, cap, out);
        } else if (*it == "deflate") {
            st = inflate_all(in, 15, cap, out);
            if (st == Stage::Corrupt) {
                out.clear();
                st = inflate_all(in, -15, cap, out);
            }
        } else if (*it == "br") {
            st = brotli_all(in, cap, out);
        } else {
            return raw;
        }
        if (st == Stage::TooLarge) return std::unexpected(too_large(cap));
        if (st == Stage::Corrupt) return raw;
        current = std::move(out);
        have_current = true;
    }
    return current;
}

}  // namespace brevane_lib::infrastructure::http
