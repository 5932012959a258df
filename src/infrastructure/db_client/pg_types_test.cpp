// Cells of real values read from the server in binary form.
#include <gtest/gtest.h>

#include "infrastructure/db_client/pg_types.hpp"
#include "infrastructure/db_client/postgres.hpp"
#include "infrastructure/db_client/test_support/pg_cluster.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using test_support::pg_cluster;

std::unique_ptr<DbDriver> connect() {
    ConnectSecrets s;
    s.password = "scram-pass";
    auto d = connect_postgres(pg_cluster().config(pg_cluster().plain_port), s, {});
    if (!d) throw std::runtime_error(d.error().message);
    return std::move(*d);
}

TEST(PgValues, EveryTypeAsItsCell) {
    auto d = connect();
    ASSERT_TRUE(d->execute({"SET TimeZone = 'America/New_York'"}, {}));
    struct Case {
        const char* expr;
        const char* cell;  // compact JSON
        // The console's, when it differs: a value with no form of its own
        // here comes to the console as the server's text.
        const char* console = nullptr;
    };
    const Case cases[] = {
        {"NULL::int4", "null"},
        {"NULL::text", "null"},
        {"true", "true"},
        {"-5::int2", "-5"},
        {"-5::int4", "-5"},
        {"-5::int8", R"j("-5")j"},
        {"4294967295::oid", "4294967295"},
        {"'NaN'::float8", R"j("NaN")j"},
        {"'-Infinity'::float8", R"j("-Infinity")j"},
        {"0.1::float4", "0.10000000149011612"},
        {"1.5::float8", "1.5"},
        {"12.3400::numeric(10,4)", R"j("12.3400")j"},
        {"0.001::numeric", R"j("0.001")j"},
        {"-0.00::numeric", R"j("0.00")j"},
        {"'NaN'::numeric", R"j("NaN")j"},
        {"123456789.000000001::numeric", R"j("123456789.000000001")j"},
        {"-10000::numeric", R"j("-10000")j"},
        {"12.50::money", R"j({"$raw":"00000000000004e2","type":"money"})j", R"j("$12.50")j"},
        {"'2024-01-15 10:30:00'::timestamp", R"j("2024-01-15T10:30:00")j"},
        {"'2024-01-15 10:30:00.5'::timestamp", R"j("2024-01-15T10:30:00.500000")j"},
        // The session's zone does not change the value: it is read in UTC.
        {"'2024-01-15 10:30:00+00'::timestamptz", R"j("2024-01-15T10:30:00+00:00")j"},
        {"'2024-07-01 12:00:00 Asia/Kolkata'::timestamptz", R"j("2024-07-01T06:30:00+00:00")j"},
        {"'infinity'::timestamptz", R"j("infinity")j"},
        {"'infinity'::date", R"j("infinity")j"},
        {"'0044-03-15 BC'::date", R"j("-043-03-15")j"},
        {"'24:00:00'::time", R"j("24:00:00")j"},
        {"'12:00:00+05:30'::timetz", R"j("12:00:00+05:30")j"},
        {"'12:00:00+00'::timetz", R"j("12:00:00+00:00")j"},
        {"'1 year 2 mons 3 days 04:05:06'::interval", R"j("1 year 2 mons 3 days 04:05:06")j"},
        {"'-14 mons'::interval", R"j("-1 year -2 mons")j"},
        {"'1 mon'::interval", R"j("1 mon")j"},
        {"'-1 day'::interval", R"j("-1 day")j"},
        {"'90 seconds'::interval", R"j("00:01:30")j"},
        {"'-1.5 seconds'::interval", R"j("-00:00:01.500000")j"},
        {"'100 hours'::interval", R"j("100:00:00")j"},
        {"'0'::interval", R"j("00:00:00")j"},
        {"ARRAY[[1,2,3],[4,5,6]]", "[[1,2,3],[4,5,6]]"},
        {"ARRAY['a', NULL]", R"j(["a",null])j"},
        {"'{}'::int4[]", "[]"},
        {"'[2:3]={1,2}'::int4[]", "[1,2]"},
        {"ARRAY[1::int8]", R"j(["1"])j"},
        {"'{\"a\": 1}'::json", R"j("{\"a\": 1}")j"},
        {"'{\"a\":  1}'::jsonb", R"j("{\"a\": 1}")j"},
        {"'\\x0102ff'::bytea", R"j({"$b":"0102ff","len":3})j"},
        {"''::bytea", R"j({"$b":"","len":0})j"},
        {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", R"j("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")j"},
        {"'192.168.1.5/32'::inet", R"j("192.168.1.5")j"},
        {"'10.0.0.0/8'::cidr", R"j("10.0.0.0/8")j"},
        {"'::1/128'::inet", R"j("::1")j"},
        {"'2001:db8::1/64'::inet", R"j("2001:db8::1/64")j"},
        {"'08:00:2B:01:02:03'::macaddr", R"j("08:00:2b:01:02:03")j"},
        {"'[1,10)'::int4range", R"j("[1,10)")j"},
        {"'empty'::int4range", R"j("empty")j"},
        {"numrange(1.5, NULL)", R"j("[1.5,)")j"},
        {"tsrange('2024-01-01', '2024-02-01')", R"j("[2024-01-01T00:00:00,2024-02-01T00:00:00)")j"},
        {"'happy'::mood", R"j("happy")j"},
        {"ROW(1, 'a,b')::pair", R"j("(1,a,b)")j"},
        {"ROW('sad')::with_enum", R"j("({\"$raw\":\"736164\",\"type\":\"unknown\"})")j"},
        {"ROW(1, NULL)::pair", R"j("(1,)")j"},
        {"5::posint", "5"},
        {"'MiXed'::citext", R"j("MiXed")j"},
        {"'a=>1'::hstore IS NOT NULL", "true"},
        {"'r'::\"char\"", R"j({"$raw":"72","type":"char"})j", R"j("r")j"},
        {"'pg_class'::regclass", R"j({"$raw":"000004eb","type":"regclass"})j", R"j("pg_class")j"},
        {"'bpc'::char(5)", R"j("bpc  ")j"},
        {"E'q\"b\\\\s\\n\\t\\x01\\x1f\\x7f/\u00e9\U0001F600'::text",
         "\"q\\\"b\\\\s\\n\\t\\u0001\\u001f\x7f/\u00e9\U0001F600\""},
    };
    std::vector<std::string> statements;
    for (const auto& c : cases) {
        auto r = d->execute({std::string("SELECT ") + c.expr}, {});
        ASSERT_TRUE(r) << c.expr << ": " << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        const auto& o = r->front();
        ASSERT_EQ(o.kind, ExecResult::Kind::Rows) << c.expr << ": " << to_json(o).dump();
        // The console's rows are written as JSON text straight away; the
        // other readers build the cell: both give the same.
        EXPECT_EQ(o.rows.json(), "[[" + std::string(c.console ? c.console : c.cell) + "]]") << c.expr;
        auto cells = d->query_cells(std::string("SELECT ") + c.expr, {}, {});
        ASSERT_TRUE(cells) << c.expr << ": " << cells.error().message;
        EXPECT_EQ(cells->rows.at(0).at(0).dump(), c.cell) << c.expr;
    }
}

TEST(PgValues, LongValuesAreCutAndNamedTypesKeepTheirNames) {
    auto d = connect();
    auto r = d->execute({"SELECT repeat('x', 300000), repeat('x', 262144), decode(repeat('ff', 100000), 'hex'), "
                         "'a=>1'::hstore, repeat('é', 131073)"},
                        {});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->front().kind, ExecResult::Kind::Rows) << to_json(r->front()).dump();
    const auto row = r->front().rows.cells().at(0);
    EXPECT_EQ(row[0]["$t"].get<std::string>().size(), 262144u);
    EXPECT_EQ(row[0]["len"], 300000);
    EXPECT_TRUE(row[1].is_string());
    EXPECT_EQ(row[2]["$b"].get<std::string>().size(), 131072u);
    EXPECT_EQ(row[2]["len"], 100000);
    EXPECT_EQ(row[3], "\"a\"=>\"1\"");  // the server's text of a type with no form of its own here
    EXPECT_EQ(row[4]["$t"].get<std::string>().size(), 262144u);  // two bytes each: ends on a boundary
    EXPECT_EQ(row[4]["len"], 262146);
    std::vector<std::string> names;
    for (const auto& c : r->front().columns) names.push_back(c.type_name);
    EXPECT_EQ(names, (std::vector<std::string>{"text", "text", "bytea", "hstore", "text"}));
}

TEST(PgValues, MalformedPayloadsFailWithTheirReason) {
    PgType numeric{oids::kNumeric, "numeric"};
    PgType inet{oids::kInet, "inet"};
    PgType composite{0, "pair", PgType::Kind::Composite};
    PgType jsonb{oids::kJsonb, "jsonb"};
    struct Case {
        const PgType* type;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {&numeric, std::string("\0\1", 2), "numeric payload too short"},
        {&numeric, std::string("\0\2\0\0\0\0\0\0\0\1", 10), "numeric payload shorter than ndigits implies"},
        {&numeric, std::string("\0\0\0\0\x12\x34\0\0", 8), "unrecognized numeric sign word 0x1234"},
        {&inet, std::string("\2\x20", 2), "inet/cidr payload too short"},
        {&inet, std::string("\2\x20\0\4\1", 5), "inet/cidr payload shorter than declared address length"},
        {&inet, std::string("\7\x20\0\1\1", 5), "unrecognized inet/cidr address family 7 with 1 bytes"},
        {&composite, std::string("\0\0\0", 3), "composite payload too short"},
        {&composite, std::string("\0\0\0\1\0\0", 6), "composite payload truncated in field header"},
        {&composite, std::string("\0\0\0\1\0\0\0\x17\0\0\0\4\0", 13), "composite payload truncated in field value"},
        {&jsonb, std::string("\2{}", 3), "unsupported jsonb version byte 2"},
        {&jsonb, std::string(), "empty jsonb payload"},
    };
    PgType text{oids::kText, "text"};
    PgType boolean{oids::kBool, "bool"};
    PgType int4{oids::kInt4, "int4"};
    PgType uuid{oids::kUuid, "uuid"};
    PgType timetz{oids::kTimetz, "timetz"};
    PgType timestamptz{oids::kTimestamptz, "timestamptz"};
    const Case written[] = {
        {&text, "a\xc3", "invalid utf-8 sequence"},
        {&text, "\xed\xa0\x80", "invalid utf-8 sequence"},  // a surrogate
        {&boolean, "", "invalid buffer size"},
        {&int4, "\1\2", "invalid buffer size"},
        {&uuid, "0123456789", "invalid buffer size"},
        {&timetz, "01234567", "timetz payload too short"},
        {&timestamptz, "0123", "invalid buffer size"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(written), std::end(written));
    for (const auto& c : all) {
        auto r = format_pg_value(*c.type, c.bytes);
        ASSERT_FALSE(r) << c.reason;
        EXPECT_EQ(r.error(), c.reason);
        // Written as JSON text: the same reason, and nothing written.
        std::string out = "[1,";
        auto w = append_pg_value_json(out, *c.type, c.bytes);
        ASSERT_FALSE(w) << c.reason;
        EXPECT_EQ(w.error(), c.reason);
        EXPECT_EQ(out, "[1,");
    }
}

// Payloads made here, beyond what the server test reaches: the JSON text
// written for a value is always the text of its cell.
TEST(PgValues, TheWrittenJsonIsTheCellsText) {
    auto be = [](std::uint64_t v, int bytes) {
        std::string s;
        for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    auto numeric = [&](std::int16_t weight, std::uint16_t sign, std::uint16_t dscale, std::vector<std::uint16_t> d) {
        std::string s = be(d.size(), 2) + be(static_cast<std::uint16_t>(weight), 2) + be(sign, 2) + be(dscale, 2);
        for (auto x : d) s += be(x, 2);
        return s;
    };
    auto simple = [](std::uint32_t oid) { return PgType{oid, std::string(builtin_type_name(oid))}; };
    std::vector<std::pair<PgType, std::string>> values;
    for (std::uint32_t oid : {oids::kText, oids::kVarchar, oids::kName, oids::kJson}) {
        for (int c = 1; c < 0x80; ++c)
            values.emplace_back(simple(oid), "<" + std::string(1, static_cast<char>(c)) + ">");
        values.emplace_back(simple(oid), "");
        values.emplace_back(simple(oid), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \"\\\\\"");
        values.emplace_back(simple(oid), std::string(262144, 'x'));
        values.emplace_back(simple(oid), std::string(262145, 'x'));
        values.emplace_back(simple(oid), std::string(262143, 'x') + "\xc3\xa9");
    }
    values.emplace_back(simple(oids::kJsonb), "\1{\"a\": \"\\n\"}");
    PgType mood{90001, "mood", PgType::Kind::Enum};
    values.emplace_back(mood, "sad\tday");
    PgType citext{90002, "citext"};
    values.emplace_back(citext, "MiXed\n");
    auto domain = std::make_shared<PgType>(PgType{90003, "posint", PgType::Kind::Domain});
    domain->inner = std::make_shared<PgType>(simple(oids::kInt4));
    values.emplace_back(*domain, be(0xfffffffb, 4));
    for (std::uint64_t v : {0ull, 1ull, 0x7fffull, 0x8000ull, 0xffffull})
        values.emplace_back(simple(oids::kInt2), be(v, 2));
    for (std::uint64_t v : {0ull, 0x7fffffffull, 0x80000000ull, 0xffffffffull}) {
        values.emplace_back(simple(oids::kInt4), be(v, 4));
        values.emplace_back(simple(oids::kOid), be(v, 4));
    }
    for (std::uint64_t v : {0ull, 0x7fffffffffffffffull, 0x8000000000000000ull, 0xffffffffffffffffull}) {
        values.emplace_back(simple(oids::kInt8), be(v, 8));
        values.emplace_back(simple(oids::kTime), be(v % 86400000001ull, 8));
        values.emplace_back(simple(oids::kTimestamp), be(v, 8));
        values.emplace_back(simple(oids::kTimestamptz), be(v, 8));
        values.emplace_back(simple(oids::kFloat8), be(v, 8));
    }
    for (std::uint64_t v : {0ull, 1ull, 0x7fffffffull, 0x80000000ull, 0xfffff000ull, 0x00100000ull})
        values.emplace_back(simple(oids::kDate), be(v, 4));
    values.emplace_back(simple(oids::kTimetz), be(45296000000ull, 8) + be(static_cast<std::uint32_t>(-19800), 4));
    values.emplace_back(simple(oids::kTimetz), be(1, 8) + be(3600, 4));
    values.emplace_back(simple(oids::kBool), std::string(1, '\0'));
    values.emplace_back(simple(oids::kBool), std::string(1, '\2'));
    values.emplace_back(simple(oids::kUuid), "0123456789abcdef");
    values.emplace_back(simple(oids::kBytea), std::string("\0\1\xff", 3));
    for (const auto& n : {numeric(0, 0, 0, {}), numeric(0, 0x4000, 2, {}), numeric(-1, 0x4000, 4, {5000}),
                          numeric(1, 0, 3, {12, 3456, 7800}), numeric(-3, 0, 12, {12}), numeric(0, 0xC000, 0, {}),
                          numeric(0, 0xD000, 0, {}), numeric(0, 0xF000, 0, {}), numeric(2, 0x4000, 0, {1, 0, 0}),
                          numeric(0, 0x4000, 1, {0}), numeric(1, 0, 0, {0, 5})})
        values.emplace_back(simple(oids::kNumeric), n);
    for (const auto& [type, bytes] : values) {
        auto cell = format_pg_value(type, bytes);
        std::string out = "[";
        auto written = append_pg_value_json(out, type, bytes);
        const std::string what = type.name + " of " + std::to_string(bytes.size()) + " bytes";
        ASSERT_EQ(static_cast<bool>(cell), static_cast<bool>(written)) << what;
        if (!cell) continue;
        EXPECT_EQ(out, "[" + cell->dump(-1, ' ', false, Cell::error_handler_t::replace)) << what;
    }
}

TEST(PgValues, WhichTypesNeedATextCast) {
    auto t = [](std::uint32_t oid, std::string name, PgType::Kind kind = PgType::Kind::Simple,
                std::shared_ptr<const PgType> inner = nullptr) {
        auto p = std::make_shared<PgType>();
        p->oid = oid;
        p->name = std::move(name);
        p->kind = kind;
        p->inner = std::move(inner);
        return p;
    };
    auto money = t(790, "money");
    auto citext = t(90001, "CITEXT");
    EXPECT_FALSE(needs_text_cast(*t(oids::kInt4, "int4")));
    EXPECT_FALSE(needs_text_cast(*t(90002, "mood", PgType::Kind::Enum)));
    EXPECT_FALSE(needs_text_cast(*t(90003, "pair", PgType::Kind::Composite)));
    EXPECT_FALSE(needs_text_cast(*citext));
    EXPECT_FALSE(needs_text_cast(*t(90004, "_citext", PgType::Kind::Array, citext)));
    EXPECT_TRUE(needs_text_cast(*money));
    EXPECT_TRUE(needs_text_cast(*t(791, "_money", PgType::Kind::Array, money)));
    EXPECT_TRUE(needs_text_cast(*t(4451, "int4multirange", PgType::Kind::Multirange)));
    EXPECT_TRUE(needs_text_cast(*t(90005, "hstore")));
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
