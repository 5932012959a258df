// The argument records of table pages, row edits, cells and the assistant's
// query as the page sends them, and their faults.
#include <gtest/gtest.h>

#include "infrastructure/db_client/edit_records.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using nlohmann::json;

std::string fault(const ReadResult<ApplyChangesRequest>& r) { return r ? "" : r.error(); }

ReadResult<ApplyChangesRequest> request(json change) {
    return read_apply_changes_request(
        {{"schema", "s"}, {"table", "t"}, {"identityColumns", {"id"}}, {"changes", json::array({change})}});
}

TEST(EditRecords, ChangesAreTaggedAndCarryTextsOnly) {
    struct Case {
        json change;
        std::string fault;  // empty: read
    };
    const Case cases[] = {
        {{{"kind", "update"}, {"identity", {{"id", "7"}}}}, "missing field `set`"},
        {{{"kind", "delete"}, {"identity", {{"id", "7"}}}, {"set", json::object()}}, ""},
        {{{"kind", "Update"}, {"identity", json::object()}, {"set", json::object()}},
         "unknown variant `Update`, expected one of `update`, `insert`, `delete`"},
        {{{"identity", json::object()}}, "missing field `kind`"},
        {{{"kind", "insert"}, {"values", {{"a", "x"}}}},
         "invalid type: string \"x\", expected internally tagged enum EditValue"},
        {{{"kind", "insert"}, {"values", {{"a", {{"kind", "value"}, {"value", 5}}}}}},
         "invalid type: integer `5`, expected a string"},
        {{{"kind", "insert"}, {"values", {{"a", {{"kind", "nothing"}}}}}},
         "unknown variant `nothing`, expected `value` or `default`"},
        // A key above 2^53 would lose digits as a JSON number: keys are texts.
        {{{"kind", "delete"}, {"identity", {{"id", 9007199254740993ULL}}}},
         "invalid type: integer `9007199254740993`, expected a string"},
        {{{"kind", "delete"}, {"identity", {{"id", true}}}}, "invalid type: boolean `true`, expected a string"},
        {{{"kind", "delete"}, {"identity", {{"id", nullptr}}}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fault(request(c.change)), c.fault) << c.change;

    auto r = request({{"kind", "update"},
                      {"identity", {{"id", "9007199254740993"}, {"t", nullptr}}},
                      {"set", {{"b", {{"kind", "value"}}}, {"a", {{"kind", "default"}, {"value", "x"}}}}}});
    ASSERT_TRUE(r) << r.error();
    const auto& ch = r->changes.at(0);
    EXPECT_EQ(ch.identity.at("id"), "9007199254740993");
    EXPECT_EQ(ch.identity.at("t"), std::nullopt);
    EXPECT_EQ(ch.values.at("a").kind, EditValue::Kind::Default);
    EXPECT_EQ(ch.values.at("b").kind, EditValue::Kind::Value);
    EXPECT_EQ(ch.values.at("b").value, std::nullopt);
    EXPECT_EQ(ch.values.begin()->first, "a");
}

TEST(EditRecords, PageCellAndQueryRecords) {
    auto page = read_table_page_request({{"schema", "s"}, {"table", "t"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->offset, 0u);
    EXPECT_EQ(page->limit, 100u);
    EXPECT_FALSE(page->filter);
    EXPECT_EQ(read_table_page_request({{"schema", "s"}, {"table", "t"}, {"limit", 5000}})->limit, 5000u);
    EXPECT_EQ(read_table_page_request({{"schema", "s"}}).error(), "missing field `table`");
    EXPECT_EQ(read_table_page_request(json::object()).error(), "missing field `schema`");
    EXPECT_FALSE(read_table_page_request({{"schema", "s"}, {"table", "t"}, {"limit", nullptr}}));
    EXPECT_EQ(read_table_page_request({{"schema", "s"}, {"table", "t"}, {"offset", -1}}).error(),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_table_page_request({{"schema", "s"}, {"table", "t"}, {"limit", 1.5}}).error(),
              "invalid type: floating point `1.5`, expected u32");

    auto cell = read_fetch_cell_args(
        {{"schema", "s"}, {"table", "t"}, {"identity", {{"id", "1"}}}, {"identityColumns", {"id"}}, {"column", "c"}});
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(cell->identity.at("id"), "1");
    EXPECT_EQ(
        read_fetch_cell_args(
            {{"schema", "s"}, {"table", "t"}, {"identity", {{"id", 1}}}, {"identityColumns", {"id"}}, {"column", "c"}})
            .error(),
        "invalid type: integer `1`, expected a string");

    auto q = read_mcp_query_readonly_args({{"accountId", "a"}, {"dsId", "d"}, {"sql", "x"}, {"maxRows", 0}});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->max_rows, 0u);
    EXPECT_FALSE(read_mcp_query_readonly_args({{"accountId", "a"}, {"dsId", "d"}, {"sql", "x"}, {"maxRows", nullptr}})
                     ->max_rows);
    EXPECT_EQ(read_mcp_query_readonly_args({{"accountId", "a"}, {"dsId", "d"}}).error(), "missing field `sql`");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
