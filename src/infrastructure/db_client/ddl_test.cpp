// The creating texts of catalog objects: the text of each kind, and the
// texts of a whole fixture schema replayed on an empty database, compared
// with the original through pg_dump.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "infrastructure/db_client/catalog_values.hpp"
#include "infrastructure/db_client/ddl.hpp"
#include "infrastructure/db_client/test_support/catalog_fixture.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using test_support::must;
using test_support::pg_admin;
using test_support::pg_cluster;
using test_support::ScratchDatabase;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The schema-only dump of the fixture's schemas and extension.
std::string dump(const std::string& database) {
    const auto& c = pg_cluster();
    const std::string out = c.dir + "/dump-" + database + ".sql";
    std::string cmd = std::string(getuid() == 0 ? "runuser -u postgres -- " : "") +
                      "/usr/lib/postgresql/15/bin/pg_dump --schema-only --no-owner --no-privileges -n fx -n fx_other "
                      "-e tsm_system_rows -h '" +
                      c.dir + "/plain' -p " + std::to_string(c.plain_port) + " -U admin -d " + database + " >'" + out +
                      "' 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("pg_dump failed: " + read_file(out));
    // Each dump names a random key of its own on these two lines.
    std::istringstream lines(read_file(out));
    std::filesystem::remove(out);
    std::string text, line;
    while (std::getline(lines, line))
        if (!line.starts_with("\\restrict ") && !line.starts_with("\\unrestrict ")) text += line + "\n";
    return text;
}

std::string diff(const std::string& a, const std::string& b) {
    const auto& c = pg_cluster();
    const std::string fa = c.dir + "/diff-a.sql", fb = c.dir + "/diff-b.sql", fo = c.dir + "/diff.txt";
    std::ofstream(fa) << a;
    std::ofstream(fb) << b;
    (void)std::system(("diff -u '" + fa + "' '" + fb + "' >'" + fo + "'").c_str());
    auto out = read_file(fo);
    for (const auto& f : {fa, fb, fo}) std::filesystem::remove(f);
    return out;
}

std::set<std::int64_t> oids(DbDriver& d, const std::string& sql) {
    std::set<std::int64_t> out;
    for (const auto& row : must(d.query(sql, {}))) out.insert(std::stoll(*row[0]));
    return out;
}

TEST(Ddl, TheTextsOfEveryObjectReplayedOnAnEmptyDatabaseGiveTheSameSchemas) {
    ScratchDatabase source;
    auto d = source.connect();
    // Made with the extension or by an identity column, not by a text of their own.
    const auto members = oids(*d, "SELECT objid::bigint FROM pg_depend WHERE deptype = 'e'");
    const auto identity = oids(*d,
                               "SELECT objid::bigint FROM pg_depend WHERE deptype = 'i' AND classid = "
                               "'pg_class'::regclass AND refclassid = 'pg_class'::regclass");
    struct Item {
        int rank;
        ObjectRef ref;
    };
    std::vector<Item> items;
    std::map<std::string, std::vector<std::string>> needs;  // table -> the tables it needs first
    for (const char* schema : {"fx_other", "fx"}) {
        for (const auto& o : must(list_objects(*d, schema, {}))) {
            if (members.count(o.oid)) continue;
            ObjectRef ref{o.schema, o.name, o.kind, o.oid};
            int rank = 0;
            switch (o.kind) {
                case ObjectKind::Extension: rank = 0; break;
                case ObjectKind::Type: rank = 1; break;
                case ObjectKind::Sequence: rank = identity.count(o.oid) ? 6 : 2; break;
                case ObjectKind::Function: rank = 3; break;
                case ObjectKind::Procedure: rank = 4; break;
                case ObjectKind::Table: rank = 5; break;
                case ObjectKind::View: rank = 7; break;
                case ObjectKind::MaterializedView: rank = 8; break;
            }
            if (o.kind == ObjectKind::Table) {
                auto& n = needs[o.schema + "." + o.name];
                for (const auto& fk : must(table_details(*d, o.oid)).foreign_keys)
                    n.push_back(fk.ref_schema + "." + fk.ref_table);
                for (const auto& row : must(d->query("SELECT pn.nspname || '.' || pc.relname FROM pg_inherits h JOIN "
                                                     "pg_class pc ON pc.oid = h.inhparent JOIN pg_namespace pn ON "
                                                     "pn.oid = pc.relnamespace WHERE h.inhrelid = $1::bigint::oid",
                                                     {std::to_string(o.oid)})))
                    n.push_back(*row[0]);
            }
            items.push_back({rank, ref});
        }
    }
    // Tables after the tables they reference and their partitioned parents.
    std::vector<Item> ordered;
    std::set<std::string> made;
    for (int rank = 0; rank <= 8; ++rank) {
        std::vector<Item> left;
        for (const auto& i : items)
            if (i.rank == rank) left.push_back(i);
        while (!left.empty()) {
            const auto before = left.size();
            for (auto it = left.begin(); it != left.end();) {
                const auto key = it->ref.schema + "." + it->ref.name;
                bool ready = true;
                for (const auto& n : needs[key]) ready = ready && (n == key || made.count(n));
                if (!ready) {
                    ++it;
                    continue;
                }
                made.insert(key);
                ordered.push_back(*it);
                it = left.erase(it);
            }
            ASSERT_LT(left.size(), before) << "the fixture's tables need each other";
        }
    }
    ASSERT_GT(ordered.size(), 20u);

    ScratchDatabase replay(false);
    // The listing leaves aggregates out: the one of the fixture is made by hand.
    pg_admin(
        "CREATE SCHEMA fx; CREATE SCHEMA fx_other;\n"
        "CREATE AGGREGATE fx.total(integer) (sfunc = int4pl, stype = integer);",
        0, replay.name());
    for (const auto& i : ordered) {
        const auto what = std::string(object_kind_name(i.ref.kind)) + " " + i.ref.schema + "." + i.ref.name;
        auto text = generate_ddl(*d, i.ref);
        ASSERT_TRUE(text) << what << ": " << text.error().message;
        try {
            pg_admin(*text, 0, replay.name());
        } catch (const std::exception&) {
            ADD_FAILURE() << what << " does not replay:\n" << *text;
        }
    }
    const auto original = dump(source.name());
    const auto again = dump(replay.name());
    EXPECT_NE(original.find("CREATE TABLE fx.events_2024"), std::string::npos);
    EXPECT_EQ(original, again) << diff(original, again);
    d->close();
}

class DdlTexts : public test_support::FixtureDatabaseTest {
  protected:
    std::string text(const std::string& schema, const std::string& name, ObjectKind kind,
                     std::optional<std::int64_t> oid = std::nullopt) {
        return must(generate_ddl(*d_, {schema, name, kind, oid}));
    }
    std::string error(const std::string& schema, const std::string& name, ObjectKind kind) {
        auto r = generate_ddl(*d_, {schema, name, kind, std::nullopt});
        if (r) return "answered: " + *r;
        return r.error().message;
    }
};

TEST_F(DdlTexts, EachKindsText) {
    EXPECT_EQ(text("fx", "mood", ObjectKind::Type),
              "CREATE TYPE \"fx\".\"mood\" AS ENUM (\n    'sad',\n    'it''s fine',\n    'happy'\n);\n\n"
              "COMMENT ON TYPE \"fx\".\"mood\" IS 'how it went';");
    EXPECT_EQ(text("fx", "pair", ObjectKind::Type),
              "CREATE TYPE \"fx\".\"pair\" AS (\n    \"n\" integer,\n    \"label\" text\n);");
    EXPECT_EQ(text("fx", "posint", ObjectKind::Type),
              "CREATE DOMAIN \"fx\".\"posint\" AS integer DEFAULT 1 NOT NULL\n"
              "  CONSTRAINT \"posint_positive\" CHECK ((VALUE > 0))\n"
              "  CONSTRAINT \"posint_small\" CHECK ((VALUE < 1000));");
    EXPECT_EQ(text("fx", "span", ObjectKind::Type),
              "CREATE TYPE \"fx\".\"span\" AS RANGE (\n    SUBTYPE = integer\n);");
    EXPECT_EQ(text("fx", "ticket_seq", ObjectKind::Sequence),
              "CREATE SEQUENCE \"fx\".\"ticket_seq\" AS integer START WITH 100 INCREMENT BY 5 MINVALUE 50 MAXVALUE "
              "100000 CACHE 3 CYCLE;\n\nCOMMENT ON SEQUENCE \"fx\".\"ticket_seq\" IS 'ticket numbers';");
    EXPECT_EQ(text("fx", "orders_id_seq", ObjectKind::Sequence),
              "CREATE SEQUENCE \"fx\".\"orders_id_seq\" AS integer START WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE "
              "2147483647 CACHE 1 NO CYCLE;");
    EXPECT_EQ(text("fx", "customers_id_seq", ObjectKind::Sequence),
              "-- The identity sequence of \"fx\".\"customers\".\"id\", made with \"fx\".\"customers\".\n"
              "ALTER SEQUENCE \"fx\".\"customers_id_seq\" AS bigint START WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE "
              "9223372036854775807 CACHE 1 NO CYCLE;");
    // The extension is found by its name alone.
    auto ext = text("elsewhere", "tsm_system_rows", ObjectKind::Extension);
    EXPECT_EQ(ext.substr(0, 75), "CREATE EXTENSION IF NOT EXISTS \"tsm_system_rows\" WITH SCHEMA \"fx\" VERSION '");
    EXPECT_EQ(text("fx", "big_orders", ObjectKind::View),
              "CREATE VIEW \"fx\".\"big_orders\" AS\n SELECT orders.id,\n    orders.price\n   FROM fx.orders\n  WHERE "
              "orders.price > 100::numeric;\n\nCOMMENT ON VIEW \"fx\".\"big_orders\" IS 'orders over 100';");
    auto totals = text("fx", "order_totals", ObjectKind::MaterializedView);
    EXPECT_EQ(totals.substr(0, 55), "CREATE MATERIALIZED VIEW \"fx\".\"order_totals\" AS\n SELECT");
    EXPECT_NE(totals.find("GROUP BY orders.customer_id;\n\nCREATE UNIQUE INDEX order_totals_customer ON "
                          "fx.order_totals USING btree (customer_id);"),
              std::string::npos)
        << totals;
    // A routine is the server's text; with a comment it is closed with ";" and the comment follows.
    auto touch = text("fx", "touch", ObjectKind::Function);
    EXPECT_EQ(touch.substr(0, 44), "CREATE OR REPLACE FUNCTION fx.touch()\n RETUR");
    EXPECT_EQ(touch.back(), '\n');
    auto procedure = text("fx", "reset_counts", ObjectKind::Procedure);
    EXPECT_EQ(procedure.substr(0, 41), "CREATE OR REPLACE PROCEDURE fx.reset_coun");

    // An overloaded name needs the oid.
    EXPECT_EQ(error("fx", "add", ObjectKind::Function), "query returned an unexpected number of rows");
    auto add = must(one_row(d_->query("SELECT 'fx.add(integer, integer)'::regprocedure::oid::bigint", {})));
    auto with_oid = text("fx", "add", ObjectKind::Function, std::stoll(*add[0]));
    EXPECT_NE(with_oid.find("$function$;\n\nCOMMENT ON FUNCTION \"fx\".\"add\"(a integer, b integer) IS 'adds one by "
                            "default';"),
              std::string::npos)
        << with_oid;

    EXPECT_EQ(error("pg_catalog", "int4", ObjectKind::Type), "DDL generation is not supported for type kind \"b\"");
    EXPECT_EQ(error("fx", "nope", ObjectKind::Type), "type \"fx\".\"nope\" not found");
    EXPECT_EQ(error("fx", "nope", ObjectKind::Function), "routine \"fx\".\"nope\" not found");
    EXPECT_EQ(error("fx", "nope", ObjectKind::Extension), "extension \"nope\" not found");
    EXPECT_EQ(error("fx", "nope", ObjectKind::Table), "relation \"fx\".\"nope\" not found");
    EXPECT_EQ(error("fx", "nope", ObjectKind::Sequence), "query returned an unexpected number of rows");
    // An oid of no relation gives an empty table.
    EXPECT_EQ(text("fx", "gone", ObjectKind::Table, 1), "CREATE TABLE \"fx\".\"gone\" (\n\n);");
}

TEST_F(DdlTexts, TablesWithTheirKeysIndexesTriggersPartitionsAndComments) {
    EXPECT_EQ(text("fx", "customers", ObjectKind::Table),
              "CREATE TABLE \"fx\".\"customers\" (\n"
              "    \"id\" bigint GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
              "    \"email\" text NOT NULL,\n"
              "    \"name\" character varying(64),\n"
              "    \"mood\" fx.mood DEFAULT 'happy'::fx.mood,\n"
              "    \"score\" fx.posint,\n"
              "    \"created_at\" timestamp with time zone DEFAULT now() NOT NULL,\n"
              "    \"updated_at\" timestamp with time zone,\n"
              "    CONSTRAINT \"customers_pkey\" PRIMARY KEY (\"id\"),\n"
              "    CONSTRAINT \"customers_email_key\" UNIQUE (\"email\"),\n"
              "    CONSTRAINT \"customers_name_check\" CHECK ((char_length((name)::text) > 1))\n"
              ");\n\n"
              "CREATE UNIQUE INDEX customers_lower_email ON fx.customers USING btree (lower(email));\n\n"
              "CREATE INDEX customers_recent ON fx.customers USING btree (created_at) WHERE (mood <> "
              "'sad'::fx.mood);\n\n"
              "CREATE TRIGGER customers_touch BEFORE UPDATE ON fx.customers FOR EACH ROW EXECUTE FUNCTION "
              "fx.touch();\n\n"
              "COMMENT ON TABLE \"fx\".\"customers\" IS 'People who order';\n"
              "COMMENT ON COLUMN \"fx\".\"customers\".\"email\" IS 'the login, it''s unique';");
    auto orders = text("fx", "orders", ObjectKind::Table);
    EXPECT_NE(orders.find("    \"total\" numeric GENERATED ALWAYS AS ((price * (quantity)::numeric)) STORED,\n"),
              std::string::npos)
        << orders;
    EXPECT_NE(orders.find("REFERENCES \"fx\".\"customers\" (\"id\") ON DELETE CASCADE,\n"), std::string::npos);
    EXPECT_NE(orders.find(");\n\nALTER SEQUENCE \"fx\".\"orders_id_seq\" OWNED BY \"fx\".\"orders\".\"id\";"),
              std::string::npos)
        << orders;
    auto lines = text("fx", "order_lines", ObjectKind::Table);
    EXPECT_NE(lines.find("    CONSTRAINT \"order_lines_region_fk\" FOREIGN KEY (\"region_code\", \"region_country\") "
                         "REFERENCES \"fx_other\".\"regions\" (\"code\", \"country\") ON DELETE SET NULL\n);"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("ON UPDATE RESTRICT ON DELETE SET DEFAULT"), std::string::npos);

    auto events = text("fx", "events", ObjectKind::Table);
    EXPECT_NE(events.find("\n) PARTITION BY RANGE (at);\n\nCREATE INDEX events_kind ON fx.events USING btree (kind);"),
              std::string::npos)
        << events;
    EXPECT_EQ(text("fx", "events_2024", ObjectKind::Table),
              "CREATE TABLE \"fx\".\"events_2024\" PARTITION OF \"fx\".\"events\" FOR VALUES FROM ('2024-01-01') TO "
              "('2025-01-01');");
    EXPECT_EQ(text("fx", "events_rest", ObjectKind::Table),
              "CREATE TABLE \"fx\".\"events_rest\" PARTITION OF \"fx\".\"events\" DEFAULT;");
    EXPECT_EQ(text("fx", "nothing", ObjectKind::Table), "CREATE TABLE \"fx\".\"nothing\" (\n\n);");
}

TEST(TableDdl, ColumnLinesAndNames) {
    ColumnDetail generated{"t\"x", "integer", false, "1", "always", "a + 1", std::nullopt, false, false};
    EXPECT_EQ(column_definition(generated), "    \"t\"\"x\" integer GENERATED ALWAYS AS (a + 1) STORED NOT NULL");
    ColumnDetail identity{"id", "bigint", false, std::nullopt, "by_default", std::nullopt, std::nullopt, true, false};
    EXPECT_EQ(column_definition(identity), "    \"id\" bigint GENERATED BY DEFAULT AS IDENTITY NOT NULL");
    ColumnDetail plain{"n", "text", true, "'a'::text", std::nullopt, std::nullopt, std::nullopt, false, false};
    EXPECT_EQ(column_definition(plain), "    \"n\" text DEFAULT 'a'::text");

    TableDetails t;
    t.columns = {plain};
    t.unique_constraints = {{"u\"q", {"n"}}};
    t.indexes = {{"u\"q", "CREATE UNIQUE INDEX \"u\"\"q\" ON s.t USING btree (n)", true, false}};
    t.comment = "it's";
    EXPECT_EQ(create_table_ddl("s", "t", t),
              "CREATE TABLE \"s\".\"t\" (\n    \"n\" text DEFAULT 'a'::text,\n    CONSTRAINT \"u\"\"q\" UNIQUE "
              "(\"n\")\n);\n\nCOMMENT ON TABLE \"s\".\"t\" IS 'it''s';");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
