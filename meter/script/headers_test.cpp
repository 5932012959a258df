#include <gtest/gtest.h>

#include "script/headers.hpp"

using namespace brevane_meter::script;

TEST(ParseHead, NamesValuesAndOddLines) {
    struct Case {
        const char* head;
        HeaderList want;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Id:  7 \r\n",
         {{"content-type", "application/json"}, {"x-id", "7"}}},
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nSET-COOKIE: c=3\r\n",
         {{"set-cookie", "a=1, b=2, c=3"}}},
        // Bare newlines, a folded value, a line with no colon and an empty name.
        {"X-Long: one\n  two\nnot a header\n: nameless\nX-Empty:\n", {{"x-long", "one two"}, {"x-empty", ""}}},
        // An interim answer's head gives way to the final one.
        {"HTTP/1.1 100 Continue\r\nX-Early: 1\r\nHTTP/1.1 200 OK\r\nX-Final: 2\r\n", {{"x-final", "2"}}},
        {"", {}},
    };
    HeaderList got;
    for (const auto& c : cases) {
        parse_head(c.head, got);
        EXPECT_EQ(got, c.want) << c.head;
    }
}

TEST(ParseHead, FindsAnyCaseAndReusesTheList) {
    HeaderList list;
    parse_head("HTTP/1.1 200 OK\r\nX-One: 1\r\n", list);
    parse_head("HTTP/1.1 200 OK\r\nETag: \"v2\"\r\n", list);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(find_header(list, "etag"), nullptr);
    EXPECT_EQ(*find_header(list, "ETAG"), "\"v2\"");
    EXPECT_EQ(find_header(list, "x-one"), nullptr);
    EXPECT_EQ(find_header(list, "eta"), nullptr);
}
