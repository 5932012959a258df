#include "support/text/base64.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace brevane_lib::support::text;

TEST(Base64, EveryLengthAndByteComesBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 256u}) {
        std::string bytes = all.substr(0, n);
        std::string text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u) << n;
        std::string symbols = text.substr(0, text.find('='));
        auto back = base64_decode_symbols(symbols);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, bytes) << n;
    }
    EXPECT_EQ(base64_encode("Man"), "TWFu");
    EXPECT_EQ(base64_encode("Ma"), "TWE=");
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
    // The URL-safe alphabet swaps the two symbols that URLs reserve, and drops the padding.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64url_encode("Ma"), "TWE");
    EXPECT_EQ(base64url_encode("Man"), "TWFu");
    EXPECT_EQ(base64url_encode(""), "");
}

TEST(Base64, FaultsNameTheByteAndWhereItSits) {
    using K = Base64Fault::Kind;
    struct Case {
        const char* symbols;
        K kind;
        std::size_t at;
        unsigned char byte;
    };
    for (const auto& c : {
             Case{"ab$d", K::BadSymbol, 2, '$'},
             Case{" QUJD", K::BadSymbol, 0, ' '},
             Case{"a=bc", K::BadSymbol, 1, '='},
             Case{"YR", K::BadLastSymbol, 1, 'R'},  // "a" is YQ: R leaves a bit set
             Case{"YR$", K::BadSymbol, 2, '$'},     // a stray byte is named first
             Case{"QUJDYR", K::BadLastSymbol, 5, 'R'},
         }) {
        auto r = base64_decode_symbols(c.symbols);
        ASSERT_FALSE(r) << c.symbols;
        EXPECT_EQ(r.error().kind, c.kind) << c.symbols;
        EXPECT_EQ(r.error().at, c.at) << c.symbols;
        EXPECT_EQ(r.error().byte, c.byte) << c.symbols;
    }
    EXPECT_EQ(base64_decode_symbols("YQ").value(), "a");
}
