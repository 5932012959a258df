#include "infrastructure/http/decode.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace brevane_lib::infrastructure::http {
namespace {

std::string deflate_with(const std::string& in, int window_bits) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
std::string gz(const std::string& s) { return deflate_with(s, 16 + 15); }
std::string br(const std::string& s) {
    std::size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    std::string out(n, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

std::string dec(std::optional<std::string> h, std::string body) {
    auto r = decode_response_body(h, std::move(body));
    EXPECT_TRUE(r);
    return r.value_or("<error>");
}

TEST(Decode, CodingListParsing) {
    EXPECT_EQ(parse_content_encoding(" GZip , identity,,br "), (std::vector<std::string>{"gzip", "br"}));
    EXPECT_TRUE(parse_content_encoding(" , ,identity").empty());
}

TEST(Decode, UndoesCodingsLastAppliedFirst) {
    const std::string text = "the quick brown fox";
    struct Case {
        std::optional<std::string> header;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, gz(text), gz(text)},
        {"gzip", gz(text), text},
        {"X-GZIP", gz(text), text},
        {"identity", text, text},
        {" , ", text, text},
        {"deflate", deflate_with(text, 15), text},
        {"deflate", deflate_with(text, -15), text},
        {"br", br(text), text},
        {"gzip, br", br(gz(text)), text},
        // brotli fails after gzip was undone: the raw body, not a half-decoded one.
        {"br, gzip", gz(text), gz(text)},
        {"gzip, zstd", gz(text), gz(text)},
        {"gzip;q=1", gz(text), gz(text)},
        {"gzip", "not gzip", "not gzip"},
        {"gzip", gz(text).substr(0, gz(text).size() - 5), gz(text).substr(0, gz(text).size() - 5)},
        {"gzip", gz(text) + gz("second member"), text},
        {"gzip", "", ""},
        {"br", "garbage!", "garbage!"},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.header, c.body), c.want) << c.header.value_or("<none>");
}

TEST(Decode, StopsPastTheCapInsteadOfExhaustingMemory) {
    std::string zeros(8 << 20, '\0');
    auto bomb = gz(zeros);
    ASSERT_LT(bomb.size(), 64u * 1024);
    auto r = decode_response_body("gzip", bomb, 1 << 20);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("error decoding response body"), std::string::npos);
    auto b = decode_response_body("br", br(zeros), 1 << 20);
    ASSERT_FALSE(b);
    // Exactly at the cap is fine.
    auto ok = decode_response_body("gzip", bomb, 8 << 20);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), zeros.size());
}

}  // namespace
}  // namespace brevane_lib::infrastructure::http
