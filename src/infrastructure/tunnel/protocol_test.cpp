#include "infrastructure/tunnel/protocol.hpp"

#include <gtest/gtest.h>

namespace tunnel = brevane_lib::infrastructure::tunnel;

namespace {

struct ReadCase {
    const char* text;
    bool reads;
    const char* rewritten;  // the text the read record writes back, when it reads
};

TEST(RelayProtocol, ReadsOnlyWellFormedControls) {
    const ReadCase cases[] = {
        {R"({"type":"req_end"})", true, R"({"type":"req_end"})"},
        {R"({"id":5})", false, nullptr},
        {R"({"type":"req","id":5,"id":6})", false, nullptr},
        {R"({"type":"req","id":5,"extra":{"a":[1,{"b":null}]},"extra":[]})", true, R"({"type":"req","id":5})"},
        {R"({"type":"req","path":null})", false, nullptr},
        {R"({"type":"res","status":-1})", true, R"({"type":"res","status":-1})"},
        {R"({"type":"res","status":2147483648})", false, nullptr},
        {R"({"type":"req","id":-1})", false, nullptr},
        {R"({"type":"req","id":18446744073709551615})", true, R"({"type":"req","id":18446744073709551615})"},
        {R"({"type":"req","id":18446744073709551616})", false, nullptr},
        {R"({"type":"req","id":1.0})", false, nullptr},
        {R"({"type":"req","id":1e2})", false, nullptr},
        {"{\"type\":\"x\"} \n", true, R"({"type":"x"})"},
        {R"({"type":"x"}{})", false, nullptr},
        {R"({"type":"req","no_body":1})", false, nullptr},
        {R"({"type":"req","no_body":false,"status":0,"path":""})", true, R"({"type":"req"})"},
        {R"({"type":"req","headers":{"a":["1",2]}})", false, nullptr},
        {R"({"type":"req","headers":{"a":"1"}})", false, nullptr},
        {R"({"type":"req","headers":{"a":["1"],"a":["2","3"]}})", true, R"({"type":"req","headers":{"a":["2","3"]}})"},
        {R"({"type":"req","headers":{"x-a":[]}})", true, R"({"type":"req","headers":{"x-a":[]}})"},
        {R"({"type":"ws_ok","id":9,"unknown":"\u00e9\ud83d\ude00"})", true, R"({"type":"ws_ok","id":9})"},
        {R"({"type":"\ud800"})", false, nullptr},
        {R"({"type":"req","extra":{"a":[1,}})", false, nullptr},
        {R"({"type":"req","extra":[}]})", false, nullptr},
        {R"([])", false, nullptr},
        {"", false, nullptr},
        {R"({"type":"a\/b"})", true, R"({"type":"a/b"})"},
        {R"({"type":"ab\"cd\\ef\u0041g\n"})", true, R"({"type":"ab\"cd\\efAg\n"})"},
        {"{\"type\":\"ab\x01"
         "cd\"}",
         false, nullptr},
        {R"({"type":"abc)", false, nullptr},
    };
    for (const auto& c : cases) {
        auto got = tunnel::decode_control(c.text);
        EXPECT_EQ(got.has_value(), c.reads) << c.text;
        if (got && c.rewritten) EXPECT_EQ(tunnel::encode_control(*got), c.rewritten) << c.text;
    }
}

TEST(RelayProtocol, WritesMembersInFieldOrderAndEscapesTexts) {
    tunnel::Control c;
    c.type = "register";
    EXPECT_EQ(tunnel::encode_control(c), R"({"type":"register"})");

    c.id = 7;
    c.subdomain = "s";
    c.key = "k";
    c.agent = "a";
    c.url = "u";
    c.code = "c";
    c.message = "line\n\"q\"\x1b\t/\xc3\xa9";
    c.method = "GET";
    c.path = "/p";
    c.no_body = true;
    c.status = 200;
    c.headers = {{"content-type", {"text/plain"}}};
    auto text = tunnel::encode_control(c);
    EXPECT_EQ(text,
              "{\"type\":\"register\",\"id\":7,\"subdomain\":\"s\",\"key\":\"k\",\"agent\":\"a\",\"url\":\"u\","
              "\"code\":\"c\",\"message\":\"line\\n\\\"q\\\"\\u001b\\t/\xc3\xa9\",\"method\":\"GET\",\"path\":\"/p\","
              "\"no_body\":true,\"status\":200,\"headers\":{\"content-type\":[\"text/plain\"]}}");
    auto back = tunnel::decode_control(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
}

TEST(RelayProtocol, DataFramesCarryABigEndianId) {
    struct Case {
        std::uint64_t id;
        std::string payload;
        std::string head;
    } cases[] = {
        {0, "", std::string(8, '\0')},
        {1, "abc", std::string(7, '\0') + "\x01"},
        {0xFFFFFFFFFFFFFFFFull, std::string("\0x", 2), std::string(8, '\xff')},
        {0x0102030405060708ull, "p", "\x01\x02\x03\x04\x05\x06\x07\x08"},
    };
    for (const auto& c : cases) {
        auto frame = tunnel::encode_data_frame(c.id, c.payload);
        ASSERT_EQ(frame.size(), 8 + c.payload.size());
        EXPECT_EQ(frame.substr(0, 8), c.head);
        auto back = tunnel::decode_data_frame(frame);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id, c.id);
        EXPECT_EQ(back->payload, c.payload);
    }
    EXPECT_FALSE(tunnel::decode_data_frame(std::string(7, 'x')));
    EXPECT_EQ(tunnel::decode_data_frame(std::string(8, '\0'))->payload.size(), 0u);
}

}  // namespace
