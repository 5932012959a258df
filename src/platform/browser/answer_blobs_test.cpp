#include "platform/browser/answer_blobs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

using namespace brevane_lib::platform;
using nlohmann::json;

TEST(AnswerBlobs, ReadsLongStringsOutOfJsonTextByTheirPlace) {
    browser::AnswerBlobs blobs(1024, 8, /*min_bytes=*/4);
    nlohmann::ordered_json list;
    const std::string text = R"({"a":[1,"xy",{"k\"e,y":"\ud83d\ude00abc\u0041"}],"b":"\ud800zz\/","c":{}})";
    auto rest = blobs.take_long_strings(text, list);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, R"({"a":[1,"xy",{"k\"e,y":""}],"b":"","c":{}})");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["path"], nlohmann::ordered_json::parse(R"(["a",2,"k\"e,y"])"));
    EXPECT_EQ(*blobs.find(list[0]["id"]),
              "\xF0\x9F\x98\x80"
              "abcA");
    EXPECT_EQ(list[1]["path"], nlohmann::ordered_json::array({"b"}));
    EXPECT_EQ(*blobs.find(list[1]["id"]), "\xEF\xBF\xBDzz/");  // a lone surrogate reads as U+FFFD
    // Nothing long, or text this reader does not follow: the answer goes as it is.
    EXPECT_FALSE(blobs.take_long_strings(R"({"a":"xyz"})", list));
    EXPECT_FALSE(blobs.take_long_strings(R"({"a":"unterminated)", list));
    EXPECT_FALSE(blobs.take_long_strings(R"({"a":"bad \q escape"})", list));
}

TEST(AnswerBlobs, KeepsTheNewestWithinItsBounds) {
    browser::AnswerBlobs blobs(/*max_bytes=*/10, /*max_count=*/2, /*min_bytes=*/4);
    std::vector<std::string> ids;
    for (const char* text : {"aaaa", "bbbb", "cccc", "dddddddddddddddd"}) {
        json v{{"t", text}, {"short", "abc"}};
        auto list = blobs.take_long_strings(v);
        ASSERT_EQ(list.size(), 1u) << text;
        EXPECT_EQ(v["short"], "abc");
        ids.push_back(list[0]["id"].get<std::string>());
    }
    // Two at most, ten bytes at most, but the newest stays even when it alone is over.
    EXPECT_EQ(blobs.find(ids[0]), nullptr);
    EXPECT_EQ(blobs.find(ids[1]), nullptr);
    EXPECT_EQ(blobs.find(ids[2]), nullptr);
    ASSERT_NE(blobs.find(ids[3]), nullptr);
    EXPECT_EQ(*blobs.find(ids[3]), "dddddddddddddddd");
    json args{{"x", ""}};
    auto refused = blobs.put_back(R"([{"path":["x"],"id":")" + ids[0] + R"("}])", args, 8, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 409);
    EXPECT_EQ(args["x"], "");
}

TEST(AnswerBlobs, AKeptTextNamedManyTimesCountsEveryTimeAgainstTheLimit) {
    browser::AnswerBlobs blobs(1024, 8, /*min_bytes=*/4);
    json v{{"t", std::string(100, 'k')}};
    const auto id = blobs.take_long_strings(v)[0]["id"].get<std::string>();
    auto refs = [&](int n) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"path", {"rows", i}}, {"id", id}});
        return list.dump();
    };
    auto args_of = [](int n) { return json{{"rows", std::vector<std::string>(static_cast<std::size_t>(n), "")}}; };
    struct Case {
        int refs;
        std::size_t body, max;
        bool fits;
    };
    const Case cases[] = {
        {3, 20, 320, true},    // 20 + 3 x 100: at the limit
        {3, 21, 320, false},   // one byte over
        {10, 20, 320, false},  // the same text named again is counted again
        {0, 320, 320, true},
    };
    for (const auto& c : cases) {
        auto args = args_of(c.refs);
        auto put = blobs.put_back(refs(c.refs), args, c.body, c.max);
        EXPECT_EQ(put.has_value(), c.fits) << c.refs << " refs, " << c.body << " of " << c.max;
        if (c.fits) {
            const std::vector<std::string> rows(static_cast<std::size_t>(c.refs), std::string(100, 'k'));
            EXPECT_EQ(args, (json{{"rows", rows}}));
        } else {
            EXPECT_EQ(put.error().status, 413);
            EXPECT_EQ(put.error().message, "the arguments with the kept texts they name are over the limit of " +
                                               std::to_string(c.max) + " bytes for a call");
            EXPECT_EQ(args, args_of(c.refs)) << "nothing is put back into a call that is refused";
        }
    }
}

TEST(AnswerBlobs, AKeptTextLastsAMinuteUnusedAndGoesWithItsSocket) {
    browser::AnswerBlobs blobs(1 << 20, 32, 4, std::chrono::seconds(60));
    auto now = std::chrono::steady_clock::time_point{};
    blobs.set_clock([&now] { return now; });
    auto read_later = blobs.keep("read later");
    auto never_read = blobs.keep("never read");
    auto mine = blobs.keep("socket one's", 1);
    auto theirs = blobs.keep("socket two's", 2);
    now += std::chrono::seconds(40);
    ASSERT_TRUE(blobs.find(read_later));
    blobs.drop_owner(1);
    EXPECT_FALSE(blobs.find(mine));
    EXPECT_TRUE(blobs.find(theirs));
    now += std::chrono::seconds(30);  // 70 s since never_read was kept, 30 s since the others were read
    blobs.sweep();
    EXPECT_FALSE(blobs.find(never_read));
    EXPECT_TRUE(blobs.find(read_later));
    // A call naming a text that went answers 409: the page sends it whole.
    json args = {{"body", ""}};
    auto put = blobs.put_back(json::array({{{"path", {"body"}}, {"id", never_read}}}).dump(), args, 0, 1 << 20);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().status, 409);
    now += std::chrono::seconds(61);
    blobs.sweep();
    EXPECT_EQ(blobs.count(), 0u);
}
