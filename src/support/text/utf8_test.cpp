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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    }
}
