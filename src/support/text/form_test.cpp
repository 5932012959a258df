#include "support/text/form.hpp"

#include <gtest/gtest.h>

namespace brevane_lib::support::text {

TEST(FormEncode, WritesNamesAndValuesAsBrowsersWriteForms) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"azAZ09*-._", "azAZ09*-._"},
        {"a b", "a+b"},
        {"~/?#[]@!$&'()+,;=%", "%7E%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2B%2C%3B%3D%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string_view("\0\n\xFF", 3), "%00%0A%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
}

}  // namespace brevane_lib::support::text
