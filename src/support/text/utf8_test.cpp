#include "support/text/utf8.hpp"

#include <gtest/gtest.h>

using namespace brevane_lib::support::text;

TEST(Utf8, RefusesWhatIsNotWellFormedAndReplacesItBytewise) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, R + R},                  // overlong '/'
        {"\xE0\x80\xAF", false, R + R + R},          // overlong, three bytes
        {"\xED\xA0\x80", false, R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // past U+10FFFF
        {"ab\xE2\x82", false, "ab" + R + R},         // cut off at the end
        {"\xFF"
         "x",
         false, R + "x"},
        // Long ASCII runs are skipped eight bytes at a time: what stands at and
        // across the edges of those runs is still checked.
        {"0123456789abcdef", true, "0123456789abcdef"},
        {"01234567\xFF", false, "01234567" + R},
        {"0123456\xC3\xA9x", true, "0123456\xC3\xA9x"},
        {"0123456\xC3", false, "0123456" + R},
        {"0123456789abcde\xC0\xAF", false, "0123456789abcde" + R + R},
        {"01234567\xE2\x82\xAC"
         "01234567",
         true,
         "01234567\xE2\x82\xAC"
         "01234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
}
