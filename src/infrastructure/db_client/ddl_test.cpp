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
    std::string cmd = std::string(getuid() == 0 ? "/usr/sbin/runuser -u postgres -- " : "") +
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

// A schema dump cut into its entries, each under its "-- Name: ..." header.
std::map<std::string, std::string> dump_entries(const std::string& dump) {
    std::map<std::string, std::string> out;
    std::istringstream lines(dump);
    std::string line, header = "(preamble)";
    while (std::getline(lines, line)) {
        if (line.starts_with("-- Name: ")) {
            header = line;
            continue;
        }
        // Each dump names a random key of its own on these two lines.
        if (line.empty() || line == "--" || line.starts_with("\\restrict ") || line.starts_with("\\unrestrict "))
            continue;
        out[header] += line + "\n";
    }
    return out;
}

std::string schema_dump(const std::string& database, const char* schema, bool privileges = false) {
    const auto& c = pg_cluster();
    const std::string out = c.dir + "/dump-" + database + "-" + schema + ".sql";
    std::string cmd = std::string(getuid() == 0 ? "/usr/sbin/runuser -u postgres -- " : "") +
                      "/usr/lib/postgresql/15/bin/pg_dump --schema-only --no-owner --no-tablespaces " +
                      std::string(privileges ? "" : "--no-privileges ") + "-n " + schema + " -h '" + c.dir +
                      "/plain' -p " + std::to_string(c.plain_port) + " -U admin -d " + database + " >'" + out +
                      "' 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("pg_dump failed: " + read_file(out));
    auto text = read_file(out);
    std::filesystem::remove(out);
    return text;
}

// Writes each object's text in the order given, runs them on an empty database, and
// compares pg_dump's entries of the two schemas one by one (privileges included); the
// original's dump must hold each construct, so the fixture shows what the texts carry.
struct ReplayObject {
    const char* name;
    ObjectKind kind;
};

template <class Driver>
void expect_the_same_after_replay(Driver& d, const std::string& source, const std::string& schema,
                                  std::initializer_list<ReplayObject> objects,
                                  std::initializer_list<const char*> constructs) {
    ScratchDatabase replay(false);
    pg_admin("CREATE SCHEMA " + schema + ";", 0, replay.name());
    std::string texts;
    for (const auto& o : objects) {
        auto text = generate_ddl(d, {schema, o.name, o.kind, std::nullopt});
        ASSERT_TRUE(text) << o.name << ": " << text.error().message;
        texts += *text + "\n\n";
        try {
            pg_admin(*text, 0, replay.name());
        } catch (const std::exception& e) {
            ADD_FAILURE() << o.name << " does not replay (" << e.what() << "):\n" << *text;
        }
    }
    d.close();
    const auto original = dump_entries(schema_dump(source, schema.c_str(), true));
    const auto again = dump_entries(schema_dump(replay.name(), schema.c_str(), true));
    std::string all;
    for (const auto& [header, body] : original) all += body;
    for (const char* construct : constructs) EXPECT_NE(all.find(construct), std::string::npos) << construct;
    for (const auto& [header, body] : original) {
        auto it = again.find(header);
        if (it == again.end()) {
            ADD_FAILURE() << "missing after the replay: " << header << "\n" << body << "\nthe texts:\n" << texts;
            continue;
        }
        EXPECT_EQ(body, it->second) << header << "\nthe texts:\n" << texts;
    }
    for (const auto& [header, body] : again)
        EXPECT_TRUE(original.count(header)) << "made only by the replay: " << header << "\n" << body;
}

// The constructs that a table's columns and keys alone do not carry: each
// object's text, replayed on an empty database, must give what pg_dump
// writes of the original, entry by entry.
TEST(Ddl, InheritanceDeferralPersistenceIdentityRowSecurityRulesAndRangeFunctionsReplay) {
    ScratchDatabase source(false);
    pg_admin(R"SQL(
CREATE SCHEMA fy;
CREATE FUNCTION fy.float_diff(a float8, b float8) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT a - b $$;
CREATE TYPE fy.span AS RANGE (SUBTYPE = float8, SUBTYPE_DIFF = fy.float_diff);
CREATE TYPE fy.steps;
CREATE FUNCTION fy.steps_canonical(fy.steps) RETURNS fy.steps LANGUAGE internal IMMUTABLE STRICT
    AS 'int4range_canonical';
CREATE TYPE fy.steps AS RANGE (SUBTYPE = integer, CANONICAL = fy.steps_canonical);
CREATE TYPE fy.builtin_diff AS RANGE (SUBTYPE = float8, SUBTYPE_DIFF = float8mi);
CREATE TYPE fy.pattern_span AS RANGE (SUBTYPE = text, SUBTYPE_OPCLASS = text_pattern_ops);

CREATE TABLE fy.base (id integer NOT NULL, note text DEFAULT 'x', CONSTRAINT base_note CHECK (note <> ''));
CREATE TABLE fy.other_base (tag text);
CREATE TABLE fy.child (extra integer, note text) INHERITS (fy.base, fy.other_base);
CREATE TABLE fy.parent_key (id integer PRIMARY KEY, code integer, serial_no integer CONSTRAINT parent_serial UNIQUE,
    CONSTRAINT parent_code UNIQUE (code) DEFERRABLE INITIALLY DEFERRED);
CREATE TABLE fy.pair_key (a integer, b integer, CONSTRAINT pair_key_ab UNIQUE NULLS NOT DISTINCT (a, b));
CREATE TABLE fy.deferred_ref (id integer,
    CONSTRAINT deferred_ref_fk FOREIGN KEY (id) REFERENCES fy.parent_key (id) ON DELETE CASCADE
        DEFERRABLE INITIALLY DEFERRED,
    CONSTRAINT deferred_ref_serial FOREIGN KEY (id) REFERENCES fy.parent_key (serial_no) DEFERRABLE,
    CONSTRAINT deferred_ref_full FOREIGN KEY (id, code) REFERENCES fy.pair_key (a, b) MATCH FULL,
    code integer);
CREATE UNLOGGED TABLE fy.scratch (id integer PRIMARY KEY DEFERRABLE);
CREATE TABLE fy.counted (
    id integer GENERATED ALWAYS AS IDENTITY (START WITH 1000 INCREMENT BY 10 MINVALUE 5 MAXVALUE 900000 CACHE 20
        CYCLE),
    down smallint GENERATED BY DEFAULT AS IDENTITY (INCREMENT BY -1),
    plain bigint GENERATED BY DEFAULT AS IDENTITY,
    named bigint GENERATED ALWAYS AS IDENTITY (SEQUENCE NAME fy.counted_numbers));
CREATE TABLE fy.guarded (id integer, owner_name text);
ALTER TABLE fy.guarded ENABLE ROW LEVEL SECURITY;
ALTER TABLE fy.guarded FORCE ROW LEVEL SECURITY;
CREATE POLICY guarded_own ON fy.guarded USING (owner_name = current_user);
CREATE POLICY guarded_insert ON fy.guarded AS RESTRICTIVE FOR INSERT TO scram_user, admin WITH CHECK (id > 0);
CREATE POLICY guarded_update ON fy.guarded FOR UPDATE USING (id > 0) WITH CHECK (id < 100);
CREATE TABLE fy.only_enabled (id integer);
ALTER TABLE fy.only_enabled ENABLE ROW LEVEL SECURITY;
CREATE TABLE fy.logged_rows (id integer);
CREATE RULE logged_rows_no_delete AS ON DELETE TO fy.logged_rows DO INSTEAD NOTHING;
CREATE RULE logged_rows_copy AS ON INSERT TO fy.logged_rows WHERE new.id < 0 DO ALSO INSERT INTO fy.scratch VALUES (new.id);
ALTER TABLE fy.logged_rows DISABLE RULE logged_rows_copy;
ALTER TABLE fy.logged_rows ENABLE REPLICA RULE logged_rows_no_delete;

CREATE FUNCTION fy.noop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN new; END $$;
CREATE TABLE fy.checked (id integer, parent integer, note text);
INSERT INTO fy.checked VALUES (-1, 99, 'old');
ALTER TABLE fy.checked ADD CONSTRAINT checked_positive CHECK (id > 0) NOT VALID;
ALTER TABLE fy.checked ADD CONSTRAINT checked_parent FOREIGN KEY (parent) REFERENCES fy.parent_key (id) NOT VALID;
COMMENT ON CONSTRAINT checked_positive ON fy.checked IS 'not for the old rows';
CREATE TRIGGER checked_off BEFORE INSERT ON fy.checked FOR EACH ROW EXECUTE FUNCTION fy.noop();
CREATE TRIGGER checked_replica BEFORE UPDATE ON fy.checked FOR EACH ROW EXECUTE FUNCTION fy.noop();
CREATE TRIGGER checked_always BEFORE DELETE ON fy.checked FOR EACH ROW EXECUTE FUNCTION fy.noop();
ALTER TABLE fy.checked DISABLE TRIGGER checked_off, ENABLE REPLICA TRIGGER checked_replica,
    ENABLE ALWAYS TRIGGER checked_always;
GRANT SELECT, INSERT ON fy.checked TO scram_user;
GRANT UPDATE (parent, note) ON fy.checked TO scram_user WITH GRANT OPTION;
GRANT SELECT ON fy.checked TO PUBLIC;
REVOKE TRUNCATE ON fy.checked FROM CURRENT_USER;
CREATE VIEW fy.checked_view AS SELECT id FROM fy.checked;
GRANT SELECT ON fy.checked_view TO scram_user;

CREATE TABLE fy.tuned (id integer NOT NULL, body text COLLATE "C", code text, blob text,
    CONSTRAINT tuned_id UNIQUE (id))
    WITH (fillfactor = 70, autovacuum_enabled = false, toast.autovacuum_enabled = false);
ALTER TABLE fy.tuned ALTER COLUMN id SET STATISTICS 500, ALTER COLUMN code SET STORAGE EXTERNAL,
    ALTER COLUMN blob SET COMPRESSION pglz;
ALTER TABLE fy.tuned REPLICA IDENTITY USING INDEX tuned_id;
CREATE TABLE fy.full_identity (id integer);
ALTER TABLE fy.full_identity REPLICA IDENTITY FULL;
CREATE DOMAIN fy.code AS text COLLATE "C" CONSTRAINT code_short CHECK (length(VALUE) < 9);
ALTER DOMAIN fy.code ADD CONSTRAINT code_upper CHECK (VALUE = upper(VALUE)) NOT VALID;
COMMENT ON CONSTRAINT code_short ON DOMAIN fy.code IS 'short codes';
CREATE TYPE fy.period AS RANGE (SUBTYPE = date, MULTIRANGE_TYPE_NAME = fy.periods);
GRANT USAGE ON TYPE fy.period TO scram_user WITH GRANT OPTION;
REVOKE USAGE ON DOMAIN fy.code FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION fy.float_diff(float8, float8) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION fy.float_diff(float8, float8) TO scram_user;
CREATE SEQUENCE fy.tickets;
GRANT USAGE ON SEQUENCE fy.tickets TO scram_user;
)SQL",
             0, source.name());
    auto d = source.connect();
    // In an order that makes what each needs first.
    expect_the_same_after_replay(*d, source.name(), "fy",
                                 {
                                     {"span", ObjectKind::Type},           {"steps", ObjectKind::Type},
                                     {"builtin_diff", ObjectKind::Type},   {"pattern_span", ObjectKind::Type},
                                     {"float_diff", ObjectKind::Function}, {"steps_canonical", ObjectKind::Function},
                                     {"base", ObjectKind::Table},          {"other_base", ObjectKind::Table},
                                     {"child", ObjectKind::Table},         {"parent_key", ObjectKind::Table},
                                     {"pair_key", ObjectKind::Table},      {"deferred_ref", ObjectKind::Table},
                                     {"scratch", ObjectKind::Table},       {"counted", ObjectKind::Table},
                                     {"guarded", ObjectKind::Table},       {"only_enabled", ObjectKind::Table},
                                     {"logged_rows", ObjectKind::Table},   {"noop", ObjectKind::Function},
                                     {"checked", ObjectKind::Table},       {"checked_view", ObjectKind::View},
                                     {"tuned", ObjectKind::Table},         {"full_identity", ObjectKind::Table},
                                     {"code", ObjectKind::Type},           {"period", ObjectKind::Type},
                                     {"tickets", ObjectKind::Sequence},
                                 },
                                 {"DEFERRABLE INITIALLY DEFERRED",
                                  "INHERITS (fy.base, fy.other_base)",
                                  "CREATE UNLOGGED TABLE",
                                  "START WITH 1000",
                                  "INCREMENT BY -1",
                                  "SEQUENCE NAME fy.counted_numbers",
                                  "ENABLE ROW LEVEL SECURITY",
                                  "FORCE ROW LEVEL SECURITY",
                                  "AS RESTRICTIVE",
                                  "CREATE RULE logged_rows_copy",
                                  "MATCH FULL",
                                  "NULLS NOT DISTINCT",
                                  "subtype_diff = fy.float_diff",
                                  "canonical = fy.steps_canonical",
                                  "text_pattern_ops",
                                  "CHECK ((id > 0)) NOT VALID",
                                  "REFERENCES fy.parent_key(id) NOT VALID",
                                  "DISABLE TRIGGER checked_off",
                                  "ENABLE REPLICA TRIGGER checked_replica",
                                  "ENABLE ALWAYS TRIGGER checked_always",
                                  "DISABLE RULE logged_rows_copy",
                                  "ENABLE REPLICA RULE logged_rows_no_delete",
                                  "GRANT SELECT,INSERT ON TABLE fy.checked TO scram_user",
                                  "GRANT UPDATE(parent) ON TABLE fy.checked TO "
                                  "scram_user WITH GRANT OPTION",
                                  "GRANT SELECT ON TABLE fy.checked TO PUBLIC",
                                  "REVOKE ALL ON TABLE fy.checked",
                                  "GRANT SELECT ON TABLE fy.checked_view TO scram_user",
                                  "fillfactor='70'",
                                  "toast.autovacuum_enabled",
                                  "SET STATISTICS 500",
                                  "SET STORAGE EXTERNAL",
                                  "SET COMPRESSION pglz",
                                  "COLLATE pg_catalog.\"C\"",
                                  "REPLICA IDENTITY USING INDEX tuned_id",
                                  "REPLICA IDENTITY FULL",
                                  "COMMENT ON CONSTRAINT checked_positive ON fy.checked",
                                  "COMMENT ON CONSTRAINT code_short ON DOMAIN",
                                  "CONSTRAINT code_upper CHECK",
                                  "multirange_type_name = fy.periods",
                                  "ON FUNCTION fy.float_diff(",
                                  "ON SEQUENCE fy.tickets TO scram_user",
                                  "ON TYPE fy.period TO scram_user",
                                  "REVOKE ALL ON TYPE fy.code FROM PUBLIC"});
}

// What makes a table another table than one of the same columns: checks
// and keys not validated (the fixture has rows that break them), triggers and
// rules not simply enabled, collations, storage options, column settings,
// replica identity, constraint comments and grants; and a multirange's name.
TEST(Ddl, ValidationStatesSettingsCommentsAndGrantsReplay) {
    ScratchDatabase source(false);
    pg_admin(R"SQL(
CREATE SCHEMA fz;
CREATE TYPE fz.nums AS RANGE (SUBTYPE = integer, MULTIRANGE_TYPE_NAME = fz.many_nums);
CREATE DOMAIN fz.code AS text COLLATE "C" CHECK (VALUE <> '');
CREATE FUNCTION fz.keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE TABLE fz.parent (id integer PRIMARY KEY);
CREATE TABLE fz.loose (id integer, n integer, label text COLLATE "C", code text, blob text);
INSERT INTO fz.loose VALUES (1, -1, 'a', 'x', 'y');
ALTER TABLE fz.loose ADD CONSTRAINT loose_n_positive CHECK (n > 0) NOT VALID;
ALTER TABLE fz.loose ADD CONSTRAINT loose_parent FOREIGN KEY (id) REFERENCES fz.parent (id) NOT VALID;
CREATE TRIGGER loose_off BEFORE INSERT ON fz.loose FOR EACH ROW EXECUTE FUNCTION fz.keep();
CREATE TRIGGER loose_replica BEFORE UPDATE ON fz.loose FOR EACH ROW EXECUTE FUNCTION fz.keep();
CREATE TRIGGER loose_always BEFORE DELETE ON fz.loose FOR EACH ROW EXECUTE FUNCTION fz.keep();
ALTER TABLE fz.loose DISABLE TRIGGER loose_off;
ALTER TABLE fz.loose ENABLE REPLICA TRIGGER loose_replica;
ALTER TABLE fz.loose ENABLE ALWAYS TRIGGER loose_always;
CREATE RULE loose_quiet AS ON DELETE TO fz.loose DO INSTEAD NOTHING;
CREATE RULE loose_echo AS ON UPDATE TO fz.loose DO ALSO NOTHING;
ALTER TABLE fz.loose DISABLE RULE loose_quiet;
ALTER TABLE fz.loose ENABLE REPLICA RULE loose_echo;
ALTER TABLE fz.loose SET (fillfactor = 70, autovacuum_enabled = false, toast.autovacuum_enabled = false);
ALTER TABLE fz.loose ALTER COLUMN n SET STATISTICS 500;
ALTER TABLE fz.loose ALTER COLUMN code SET STORAGE MAIN;
ALTER TABLE fz.loose ALTER COLUMN blob SET COMPRESSION pglz;
ALTER TABLE fz.loose REPLICA IDENTITY FULL;
COMMENT ON CONSTRAINT loose_n_positive ON fz.loose IS 'old rows may be negative';
GRANT SELECT, INSERT ON fz.loose TO scram_user;
GRANT UPDATE (label) ON fz.loose TO scram_user WITH GRANT OPTION;
CREATE TABLE fz.keyed (id integer NOT NULL, CONSTRAINT keyed_id UNIQUE (id));
ALTER TABLE fz.keyed REPLICA IDENTITY USING INDEX keyed_id;
GRANT SELECT ON fz.keyed TO PUBLIC;
)SQL",
             0, source.name());
    auto d = source.connect();
    expect_the_same_after_replay(
        *d, source.name(), "fz",
        {
            {"nums", ObjectKind::Type},
            {"code", ObjectKind::Type},
            {"keep", ObjectKind::Function},
            {"parent", ObjectKind::Table},
            {"loose", ObjectKind::Table},
            {"keyed", ObjectKind::Table},
        },
        {"NOT VALID", "DISABLE TRIGGER loose_off", "ENABLE REPLICA TRIGGER", "ENABLE ALWAYS TRIGGER",
         "DISABLE RULE loose_quiet", "ENABLE REPLICA RULE", "multirange_type_name = fz.many_nums",
         "COLLATE pg_catalog.\"C\"", "fillfactor='70'", "toast.autovacuum_enabled='false'", "SET STATISTICS 500",
         "SET STORAGE MAIN", "SET COMPRESSION pglz", "REPLICA IDENTITY FULL", "REPLICA IDENTITY USING INDEX",
         "COMMENT ON CONSTRAINT", "GRANT SELECT,INSERT ON TABLE fz.loose TO scram_user",
         "GRANT UPDATE(label) ON TABLE fz.loose TO scram_user WITH GRANT OPTION", "TO PUBLIC"});
}

class DdlTexts : public test_support::FixtureDatabaseTest {
  protected:
    std::string text(const std::string& schema, const std::string& name, ObjectKind kind,
                     std::optional<std::int64_t> oid = std::nullopt) {
        return must(generate_ddl(*d_, {schema, name, kind, oid}));
    }
    std::string error(const std::string& schema, const std::string& name, ObjectKind kind,
                      std::optional<std::int64_t> oid = std::nullopt) {
        auto r = generate_ddl(*d_, {schema, name, kind, oid});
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
    // An oid counts only while it names the object of the reference: one of
    // nothing, or of another object (a tab opened before its table was made
    // again), is not found.
    const auto oid_of = [&](const char* sql) { return std::stoll(*must(one_row(d_->query(sql, {})))[0]); };
    const auto orders = oid_of("SELECT 'fx.orders'::regclass::oid::bigint");
    const auto mood = oid_of("SELECT 'fx.mood'::regtype::oid::bigint");
    const auto touch_oid = oid_of("SELECT 'fx.touch()'::regprocedure::oid::bigint");
    const auto ext_oid = oid_of("SELECT oid::bigint FROM pg_extension WHERE extname = 'tsm_system_rows'");
    struct Stale {
        const char* schema;
        const char* name;
        ObjectKind kind;
        std::int64_t oid;
        const char* message;
    };
    for (const Stale& c : {
             Stale{"fx", "gone", ObjectKind::Table, 1, "relation \"fx\".\"gone\" not found"},
             Stale{"fx", "orders", ObjectKind::Table, 999999999, "relation \"fx\".\"orders\" not found"},
             Stale{"fx", "customers", ObjectKind::Table, orders, "relation \"fx\".\"customers\" not found"},
             Stale{"fx_other", "orders", ObjectKind::Table, orders, "relation \"fx_other\".\"orders\" not found"},
             Stale{"fx", "big_orders", ObjectKind::View, orders, "relation \"fx\".\"big_orders\" not found"},
             Stale{"fx", "touch", ObjectKind::Function, 999999999, "routine \"fx\".\"touch\" not found"},
             Stale{"fx", "add", ObjectKind::Function, touch_oid, "routine \"fx\".\"add\" not found"},
             Stale{"fx", "pair", ObjectKind::Type, mood, "type \"fx\".\"pair\" not found"},
             Stale{"fx", "plpgsql", ObjectKind::Extension, ext_oid, "extension \"plpgsql\" not found"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error(c.schema, c.name, c.kind, c.oid), c.message);
    }
    EXPECT_EQ(text("fx", "orders", ObjectKind::Table, orders), text("fx", "orders", ObjectKind::Table));
    EXPECT_EQ(text("fx", "mood", ObjectKind::Type, mood), text("fx", "mood", ObjectKind::Type));
    auto stale = table_details(*d_, must(relation_oid(*d_, {"fx", "orders", ObjectKind::Table, orders})));
    EXPECT_TRUE(stale);
    auto details = relation_oid(*d_, {"fx", "customers", ObjectKind::Table, orders});
    ASSERT_FALSE(details);
    EXPECT_EQ(details.error().message, "relation \"fx\".\"customers\" not found");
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
