#include "support/json/strict.hpp"

#include <gtest/gtest.h>

using namespace brevane_lib::support::json;

TEST(StrictJson, ParseRejectsDuplicatesTrailingTextAndDeepNesting) {
    EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
    EXPECT_EQ(parse_strict(R"({"o":{"b":1,"b":2}})").error(), "duplicate field `b`");
    // The same key in sibling objects is fine.
    EXPECT_TRUE(parse_strict(R"([{"a":1},{"a":2}])").has_value());
    EXPECT_FALSE(parse_strict(R"({"a":1} x)").has_value());
    EXPECT_FALSE(parse_strict("").has_value());
    EXPECT_EQ(parse_strict(std::string(200, '[') + std::string(200, ']')).error(), "recursion limit exceeded");
    EXPECT_TRUE(parse_strict(std::string(100, '[') + std::string(100, ']')).has_value());
    auto err = parse_strict("{bad").error();
    EXPECT_EQ(err.find("[json.exception"), std::string::npos) << err;
}

TEST(StrictJson, TypeDetailsNameWhatWasFound) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"null", "invalid type: null, expected a string"},
        {"5", "invalid type: integer `5`, expected a string"},
        {"-5", "invalid type: integer `-5`, expected a string"},
        {"2.5", "invalid type: floating point `2.5`, expected a string"},
        {"2.0", "invalid type: floating point `2.0`, expected a string"},
        {"true", "invalid type: boolean `true`, expected a string"},
        {"{}", "invalid type: map, expected a string"},
        {"[]", "invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(as_text(Json::parse(c.json)).error(), c.expected) << c.json;
    EXPECT_EQ(as_flag(Json("abc")).error(), "invalid type: string \"abc\", expected a boolean");
    EXPECT_EQ(as_flag(Json("a\"b")).error(), "invalid type: string \"a\\\"b\", expected a boolean");
}

TEST(StrictJson, IntegerWidthsCheckRangeAndRejectFractions) {
    EXPECT_EQ(as_int<std::uint32_t>(Json::parse("-1")).error(), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(as_int<std::uint32_t>(Json::parse("4294967296")).error(),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(*as_int<std::uint32_t>(Json::parse("4294967295")), 4294967295u);
    EXPECT_EQ(as_int<std::uint16_t>(Json::parse("65536")).error(), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(*as_int<std::uint16_t>(Json::parse("0")), 0);
    EXPECT_EQ(as_int<std::int64_t>(Json::parse("9223372036854775808")).error(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(*as_int<std::int64_t>(Json::parse("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(*as_int<std::uint64_t>(Json::parse("18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(as_int<std::uint64_t>(Json::parse("-3")).error(), "invalid value: integer `-3`, expected u64");
    EXPECT_EQ(as_int<std::int64_t>(Json::parse("2.5")).error(), "invalid type: floating point `2.5`, expected i64");
    EXPECT_EQ(as_int<std::uint32_t>(Json::parse("\"7\"")).error(), "invalid type: string \"7\", expected u32");
}

TEST(StrictJson, ListsMapsAndVariants) {
    EXPECT_EQ(as_text_list(Json::parse(R"(["a",1])")).error(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(as_text_list(Json::parse(R"("a")")).error(), "invalid type: string \"a\", expected a sequence");
    EXPECT_EQ(as_i64_list(Json::parse("[1,2,3]"))->size(), 3u);
    EXPECT_EQ(as_text_map(Json::parse(R"({"a":"x","b":null})")).error(), "invalid type: null, expected a string");
    EXPECT_EQ(as_text_map(Json::parse(R"([])")).error(), "invalid type: sequence, expected a map");
    EXPECT_EQ(as_variant(Json("x"), {"auto"}).error(), "unknown variant `x`, expected `auto`");
    EXPECT_EQ(as_variant(Json("x"), {"auto", "manual"}).error(), "unknown variant `x`, expected `auto` or `manual`");
    EXPECT_EQ(as_variant(Json("x"), {"a", "b", "c"}).error(), "unknown variant `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(*as_variant(Json("manual"), {"auto", "manual"}), "manual");
}

TEST(StrictJson, RecordsReadFromObjectOrArrayForm) {
    const std::vector<std::string_view> fields{"id", "name", "sortOrder", "note"};
    auto obj = Json::parse(R"({"id":"1","name":"n","sortOrder":3,"extra":true})");
    auto r = RecordReader::open(obj, "Thing", fields);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r->req_text("name"), "n");
    EXPECT_EQ(*r->req_i64("sortOrder"), 3);
    EXPECT_EQ(*r->opt_text("note"), std::nullopt);
    EXPECT_EQ(r->req_text("note").error(), "missing field `note`");

    auto arr = Json::parse(R"(["1","n",3])");
    auto a = RecordReader::open(arr, "Thing", fields);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a->req_text("name"), "n");
    EXPECT_EQ(*a->req_u32("sortOrder"), 3u);
    EXPECT_EQ(a->req_text("note").error(), "invalid length 3, expected struct Thing with 4 elements");

    auto nul = Json::parse(R"({"name":null})");
    auto n = RecordReader::open(nul, "Thing", fields);
    EXPECT_EQ(n->req_text("name").error(), "invalid type: null, expected a string");
    EXPECT_EQ(*n->opt_text("name"), std::nullopt);
    EXPECT_EQ(RecordReader::open(Json("s"), "Thing", fields).error(),
              "invalid type: string \"s\", expected struct Thing");
}

TEST(StrictJson, WritersAreCompactSortedOrDeclared) {
    auto v = Json::parse(R"({"b":1,"a":{"z":[1,2],"y":"t"}})");
    EXPECT_EQ(write_canonical(v), R"({"a":{"y":"t","z":[1,2]},"b":1})");
    Ordered o;
    o["b"] = 1;
    o["a"] = 2;
    EXPECT_EQ(write_ordered(o), R"({"b":1,"a":2})");
    EXPECT_EQ(write_canonical(Json(std::string("bad\xff"))), "\"bad\xEF\xBF\xBD\"");
}
