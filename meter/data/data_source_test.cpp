#include "data/data_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using brevane_meter::data::Row;
using brevane_meter::data::Source;
using brevane_meter::data::SourceSpec;
namespace fs = std::filesystem;

namespace {

class DataSource : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brevane-data-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& body) {
        std::ofstream(dir / name, std::ios::binary) << body;
    }
    std::shared_ptr<Source> open_ok(SourceSpec s) {
        auto src = Source::open(s, dir.string());
        EXPECT_TRUE(src) << (src ? "" : src.error());
        return src ? *src : nullptr;
    }
    std::string open_error(SourceSpec s) {
        auto src = Source::open(s, dir.string());
        EXPECT_FALSE(src);
        return src ? "" : src.error();
    }
    static SourceSpec csv(std::string path, std::string share = "all") {
        SourceSpec s;
        s.name = "users";
        s.path = std::move(path);
        s.format = "csv";
        s.share = std::move(share);
        return s;
    }
    static std::string column(const std::optional<Row>& r, const std::string& name) {
        if (!r) return "<none>";
        for (const auto& [k, v] : *r)
            if (k == name) return v;
        return "<missing>";
    }
    // The `id` column of `count` successive next() calls of one user.
    static std::vector<std::string> ids(Source& s, int count, int64_t user = 1, const std::string& col = "id") {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(column(s.next(user), col));
        return out;
    }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(DataSource, CsvFollowsRfc4180) {
    // BOM, quoted delimiters, "" escapes, a line break inside quotes, CRLF and
    // LF mixed, empty fields, a blank line, and a last line without line end.
    write("u.csv",
          "\xEF\xBB\xBFid,name,note\r\n"
          "1,\"Smith, Ann\",\"said \"\"hi\"\"\"\r\n"
          "2,Bob,\"two\nlines\"\n"
          "\n"
          "3,,\n"
          "4,\"\",last");
    auto s = open_ok(csv("u.csv"));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 4u);
    auto r1 = s->next(1);
    ASSERT_TRUE(r1);
    EXPECT_EQ(*r1, (Row{{"id", "1"}, {"name", "Smith, Ann"}, {"note", "said \"hi\""}}));
    auto r2 = s->next(1);
    EXPECT_EQ(column(r2, "note"), "two\nlines");
    auto r3 = s->next(1);
    EXPECT_EQ(*r3, (Row{{"id", "3"}, {"name", ""}, {"note", ""}}));
    auto r4 = s->next(1);
    EXPECT_EQ(*r4, (Row{{"id", "4"}, {"name", ""}, {"note", "last"}}));
}

TEST_F(DataSource, CsvDelimitersAndHeaderlessColumns) {
    write("semi.csv", "id;city\n1;Oslo\n");
    auto spec = csv("semi.csv");
    spec.delimiter = ";";
    EXPECT_EQ(column(open_ok(spec)->next(1), "city"), "Oslo");

    write("tab.tsv", "id\tcity\n1\tLima, Peru\n");
    for (std::string tab : {"\\t", "\t"}) {
        spec = csv("tab.tsv");
        spec.delimiter = tab;
        EXPECT_EQ(column(open_ok(spec)->next(1), "city"), "Lima, Peru");
    }

    write("bare.csv", "a,b\nc,d\n");
    spec = csv("bare.csv");
    spec.no_header = true;
    auto s = open_ok(spec);
    EXPECT_EQ(*s->next(1), (Row{{"0", "a"}, {"1", "b"}}));
    EXPECT_EQ(*s->next(1), (Row{{"0", "c"}, {"1", "d"}}));

    spec.columns = nlohmann::json::array({"user", "pass"});
    s = open_ok(spec);
    EXPECT_EQ(*s->next(1), (Row{{"user", "a"}, {"pass", "b"}}));

    // `columns` that is not a list of texts falls back to numbered names.
    spec.columns = nlohmann::json{{"x", 1}};
    EXPECT_EQ(*open_ok(spec)->next(1), (Row{{"0", "a"}, {"1", "b"}}));

    // With a header row, the header names the columns.
    spec.no_header = false;
    spec.columns = nlohmann::json::array({"user", "pass"});
    EXPECT_EQ(*open_ok(spec)->next(1), (Row{{"a", "c"}, {"b", "d"}}));
}

TEST_F(DataSource, JsonArraysOfObjectsAndOfArrays) {
    write("o.json", R"([{"zeta":"z","alpha":1,"ok":true,"none":null,"tags":["a","b"]},{"zeta":"y"}])");
    SourceSpec spec = csv("o.json");
    spec.format = "json";
    auto s = open_ok(spec);
    // Keys keep file order; values that are not texts become their JSON text.
    EXPECT_EQ(*s->next(1),
              (Row{{"zeta", "z"}, {"alpha", "1"}, {"ok", "true"}, {"none", "null"}, {"tags", "[\"a\",\"b\"]"}}));
    EXPECT_EQ(*s->next(1), (Row{{"zeta", "y"}}));

    write("a.json", "\xEF\xBB\xBF[[\"u1\", 5], [\"u2\", 6.5]]");
    spec.path = "a.json";
    s = open_ok(spec);
    EXPECT_EQ(*s->next(1), (Row{{"0", "u1"}, {"1", "5"}}));
    spec.columns = nlohmann::json::array({"user", "n"});
    s = open_ok(spec);
    s->next(1);
    EXPECT_EQ(*s->next(1), (Row{{"user", "u2"}, {"n", "6.5"}}));
}

TEST_F(DataSource, ShareModesAndRecycling) {
    write("n.csv", "id\n1\n2\n3\n");
    struct Case {
        std::string share;
        std::optional<bool> recycle;
        V user1, user2;  // five calls by user 1, then three by user 2
    };
    const Case cases[] = {
        {"all", std::nullopt, {"1", "2", "3", "1", "2"}, {"3", "1", "2"}},
        {"all", true, {"1", "2", "3", "1", "2"}, {"3", "1", "2"}},
        {"all", false, {"1", "2", "3", "<none>", "<none>"}, {"<none>", "<none>", "<none>"}},
        {"thread", std::nullopt, {"1", "2", "3", "1", "2"}, {"1", "2", "3"}},
        {"thread", false, {"1", "2", "3", "<none>", "<none>"}, {"1", "2", "3"}},
        {"once", std::nullopt, {"1", "2", "3", "<none>", "<none>"}, {"<none>", "<none>", "<none>"}},
        {"once", true, {"1", "2", "3", "<none>", "<none>"}, {"<none>", "<none>", "<none>"}},
    };
    for (const auto& c : cases) {
        auto spec = csv("n.csv", c.share);
        spec.recycle = c.recycle;
        auto s = open_ok(spec);
        ASSERT_TRUE(s);
        EXPECT_EQ(ids(*s, 5, 1), c.user1) << c.share << " recycle " << c.recycle.value_or(true);
        EXPECT_EQ(ids(*s, 3, 2), c.user2) << c.share << " recycle " << c.recycle.value_or(true);
    }
}

TEST_F(DataSource, RandomIsNeverUsedUpAndReachesEveryRow) {
    write("n.csv", "id\n1\n2\n3\n");
    auto spec = csv("n.csv", "random");
    spec.recycle = false;
    spec.stop_at_eof = true;
    auto s = open_ok(spec);
    EXPECT_TRUE(s->stop_at_eof());
    EXPECT_EQ(s->name(), "users");
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        auto r = s->next(i % 4);
        ASSERT_TRUE(r);
        seen.insert(column(r, "id"));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"1", "2", "3"}));
}

TEST_F(DataSource, OnceHandsEveryRowOutExactlyOnceAcrossThreads) {
    constexpr int kRows = 20000;
    std::string body = "id\n";
    for (int i = 0; i < kRows; ++i) body += std::to_string(i) + "\n";
    write("many.csv", body);
    for (std::string share : {"once", "all"}) {
        auto spec = csv("many.csv", share);
        spec.recycle = false;
        auto s = open_ok(spec);
        std::vector<std::vector<int>> got(8);
        std::vector<std::thread> ts;
        for (int t = 0; t < 8; ++t)
            ts.emplace_back([&, t] {
                while (auto r = s->next(t)) got[t].push_back(std::stoi(r->front().second));
            });
        for (auto& t : ts) t.join();
        std::vector<int> count(kRows, 0);
        for (const auto& g : got)
            for (int id : g) ++count[id];
        EXPECT_EQ(std::count(count.begin(), count.end(), 1), kRows) << share;
        EXPECT_FALSE(s->next(0)) << share;
    }
}

TEST_F(DataSource, ThreadCursorsStayPerUserUnderConcurrency) {
    write("n.csv", "id\n1\n2\n3\n");
    auto s = open_ok(csv("n.csv", "thread"));
    std::vector<std::thread> ts;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i)
                if (s->next(t)->front().second != std::to_string(i % 3 + 1)) ++wrong;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(DataSource, PathsAreTakenFromThePlanFolderUnlessAbsolute) {
    fs::create_directories(dir / "data");
    write("data/u.csv", "id\n7\n");
    EXPECT_EQ(column(open_ok(csv("data/u.csv"))->next(1), "id"), "7");
    auto abs = Source::open(csv((dir / "data/u.csv").string()), "/nonexistent-base");
    ASSERT_TRUE(abs) << abs.error();
    EXPECT_EQ(column((*abs)->next(1), "id"), "7");
}

TEST_F(DataSource, ErrorsNameTheSourceTheFileAndTheFault) {
    write("empty.csv", "");
    write("blank.json", " \n");
    write("header.csv", "id,name\n");
    write("ragged.csv", "id,name\n1,a\n2,\"b\nc\"\n3\n");
    write("open.csv", "id\n\"never closed\n");
    write("after.csv", "id,name\n\"a\"x,b\n");
    write("bad.json", "[{\"a\": 1},");
    write("huge.json", "[{\"a\": 1e400}]");
    write("deep.json", "[{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}]");
    write("obj.json", "{\"a\": 1}");
    write("mixed.json", "[{\"a\": 1}, [1]]");
    write("ragged.json", "[[1, 2], [3]]");
    write("none.json", "[]");
    write("two.csv", "a,b\n");
    write("bare.csv", "a,b\r\nc\r\n");
    const std::string d = dir.string() + "/";
    struct Case {
        std::string path, format, extra, message;
    };
    const Case cases[] = {
        {"missing.csv", "csv", "",
         "data source \"users\": cannot read " + d + "missing.csv: No such file or directory"},
        {"empty.csv", "csv", "", "data source \"users\": " + d + "empty.csv is empty"},
        {"blank.json", "json", "", "data source \"users\": " + d + "blank.json is empty"},
        {"header.csv", "csv", "", "data source \"users\": " + d + "header.csv has no rows"},
        {"ragged.csv", "csv", "", "data source \"users\": " + d + "ragged.csv: line 5: 1 field where the header has 2"},
        {"open.csv", "csv", "", "data source \"users\": " + d + "open.csv: line 2: unterminated quoted field"},
        {"after.csv", "csv", "",
         "data source \"users\": " + d + "after.csv: line 2: unexpected text after a closing quote"},
        {"bad.json", "json", "", "data source \"users\": " + d + "bad.json: bad JSON: "},
        {"huge.json", "json", "", "data source \"users\": " + d + "huge.json: bad JSON: "},
        {"deep.json", "json", "", "data source \"users\": " + d + "deep.json: bad JSON: nested deeper than 256 levels"},
        {"obj.json", "json", "", "data source \"users\": " + d + "obj.json: expected an array of objects or of arrays"},
        {"mixed.json", "json", "", "data source \"users\": " + d + "mixed.json: item 1 is not an object like item 0"},
        {"ragged.json", "json", "",
         "data source \"users\": " + d + "ragged.json: item 1 has 1 value where item 0 has 2"},
        {"none.json", "json", "", "data source \"users\": " + d + "none.json has no rows"},
        {"two.csv", "csv", "columns",
         "data source \"users\": " + d + "two.csv: columns names 3 columns but the rows have 2"},
        {"bare.csv", "csv", "noheader",
         "data source \"users\": " + d + "bare.csv: line 2: 1 field where the first row has 2"},
        {"two.csv", "xml", "", "data source \"users\": unknown format \"xml\""},
        {"two.csv", "csv", "share", "data source \"users\": unknown share \"each\""},
        {"two.csv", "csv", "delimiter", "data source \"users\": delimiter \"::\" is not one character"},
        {" ", "csv", "", "data source \"users\": no file given"},
        {".", "csv", "", "data source \"users\": " + d + ". is a folder, not a file"},
    };
    for (const auto& c : cases) {
        auto spec = csv(c.path);
        spec.format = c.format;
        if (c.extra == "columns") {
            spec.no_header = true;
            spec.columns = nlohmann::json::array({"x", "y", "z"});
        }
        if (c.extra == "noheader") spec.no_header = true;
        if (c.extra == "share") spec.share = "each";
        if (c.extra == "delimiter") spec.delimiter = "::";
        auto e = open_error(spec);
        EXPECT_EQ(e.substr(0, c.message.size()), c.message) << c.path << " gave " << e;
    }
}
