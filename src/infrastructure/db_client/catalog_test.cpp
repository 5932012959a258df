// The catalog reads (object lists, table details, completion names, the
// schema graph) against a fixture schema on a real PostgreSQL 15 server.
#include <gtest/gtest.h>

#include "infrastructure/db_client/catalog.hpp"
#include "infrastructure/db_client/catalog_values.hpp"
#include "infrastructure/db_client/completion_catalog.hpp"
#include "infrastructure/db_client/schema_graph.hpp"
#include "infrastructure/db_client/table_details.hpp"
#include "infrastructure/db_client/test_support/catalog_fixture.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

using nlohmann::json;
using test_support::must;
using test_support::pg_admin;
using test_support::ScratchDatabase;

std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (const auto& [k, _] : j.items()) out.push_back(k);
    return out;
}

// "kind:name" of each listed object, in order.
std::vector<std::string> listed(const std::vector<ObjectSummary>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(std::string(object_kind_name(o.kind)) + ":" + o.name);
    return out;
}

std::int64_t catalog_oid(DbDriver& d, const std::string& regclass) {
    auto row = must(one_row(d.query("SELECT $1::regclass::oid::bigint", {regclass})));
    return std::stoll(*row[0]);
}

using Catalog = test_support::FixtureDatabaseTest;

TEST_F(Catalog, ListsASchemasObjectsInKindGroupsEachByName) {
    const auto all = must(list_objects(*d_, "fx", {}));
    const std::vector<std::string> want = {"table:customers",
                                           "table:emptied",
                                           "table:events",
                                           "table:events_2024",
                                           "table:events_rest",
                                           "table:log_lines",
                                           "table:nothing",
                                           "table:order_lines",
                                           "table:orders",
                                           "view:big_orders",
                                           "materialized_view:order_totals",
                                           "sequence:customers_id_seq",
                                           "sequence:orders_id_seq",
                                           "sequence:ticket_seq",
                                           "function:add",
                                           "function:add",
                                           "function:span",
                                           "function:span",
                                           "function:span_multirange",
                                           "function:span_multirange",
                                           "function:span_multirange",
                                           "function:system_rows",
                                           "function:touch",
                                           "procedure:reset_counts",
                                           "type:mood",
                                           "type:pair",
                                           "type:posint",
                                           "type:span",
                                           "extension:tsm_system_rows"};
    EXPECT_EQ(listed(all), want);
    for (const auto& o : all) {
        EXPECT_EQ(o.schema, "fx");
        if (o.kind != ObjectKind::Table) EXPECT_EQ(o.row_estimate, std::nullopt) << o.name;
    }
    // What the catalog holds: the oid of each object in its own catalog, and the comments.
    const auto& customers = all[0];
    EXPECT_EQ(customers.oid, catalog_oid(*d_, "fx.customers"));
    EXPECT_EQ(customers.row_estimate, std::nullopt);  // never analysed: unknown, not 0
    EXPECT_EQ(customers.comment, "People who order");
    EXPECT_EQ(all[1].comment, std::nullopt);
    EXPECT_EQ(all[9].comment, "orders over 100");
    EXPECT_EQ(all[13].comment, "ticket numbers");
    EXPECT_EQ(all[24].comment, "how it went");
    EXPECT_EQ(all[24].oid, std::stoll(*must(one_row(d_->query("SELECT 'fx.mood'::regtype::oid::bigint", {})))[0]));

    // The written form: every key, in order, null where there is nothing.
    auto j = to_json(all[9]);
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"schema", "name", "kind", "oid", "rowEstimate", "comment"}));
    EXPECT_EQ(j["kind"], "view");
    EXPECT_TRUE(j["rowEstimate"].is_null());
    EXPECT_EQ(to_json(all[1])["comment"], nullptr);
    EXPECT_EQ(to_json(all[10])["kind"], "materialized_view");

    // The groups keep their order whatever the order asked; a repeat is one group.
    EXPECT_EQ(listed(must(list_objects(*d_, "fx", {ObjectKind::Procedure, ObjectKind::View}))),
              (std::vector<std::string>{"view:big_orders", "procedure:reset_counts"}));
    EXPECT_EQ(must(list_objects(*d_, "fx", {ObjectKind::Table, ObjectKind::Table})).size(), 9u);
    EXPECT_EQ(listed(must(list_objects(*d_, "fx", {ObjectKind::Extension}))),
              (std::vector<std::string>{"extension:tsm_system_rows"}));
    EXPECT_TRUE(must(list_objects(*d_, "fx_empty", {})).empty());

    // An analysed table with rows has its estimate.
    pg_admin(
        "INSERT INTO fx_other.regions SELECT 'c' || g, 'x', 'n' FROM generate_series(1, 50) g; ANALYZE "
        "fx_other.regions;",
        0, db_->name());
    auto other = must(list_objects(*d_, "fx_other", {ObjectKind::Table}));
    ASSERT_EQ(listed(other), (std::vector<std::string>{"table:audit", "table:regions"}));
    EXPECT_EQ(other[1].row_estimate, 50);
    // An analysed empty table has 0: known to be empty.
    pg_admin("ANALYZE fx_other.audit;", 0, db_->name());
    EXPECT_EQ(must(list_objects(*d_, "fx_other", {ObjectKind::Table}))[0].row_estimate, 0);

    // Names are matched exactly.
    auto missing = list_objects(*d_, "FX", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "schema \"FX\" not found");
    EXPECT_FALSE(missing.error().sqlstate);
}

TEST_F(Catalog, TableDetailsHoldTheRelationsStructure) {
    auto customers = must(object_details(*d_, {"fx", "customers", ObjectKind::Table, std::nullopt}));
    ASSERT_EQ(customers.columns.size(), 7u);
    const auto& id = customers.columns[0];
    EXPECT_EQ(id.identity, "always");
    EXPECT_EQ(id.default_expr, std::nullopt);
    EXPECT_FALSE(id.nullable);
    EXPECT_TRUE(id.is_primary_key);
    EXPECT_EQ(customers.columns[1].comment, "the login, it's unique");
    EXPECT_EQ(customers.columns[2].data_type, "character varying(64)");
    EXPECT_EQ(customers.columns[3].data_type, "fx.mood");
    EXPECT_EQ(customers.columns[3].default_expr, "'happy'::fx.mood");
    ASSERT_TRUE(customers.primary_key);
    EXPECT_EQ(customers.primary_key->name, "customers_pkey");
    ASSERT_EQ(customers.unique_constraints.size(), 1u);  // the unique index backs no constraint
    EXPECT_EQ(customers.unique_constraints[0].name, "customers_email_key");
    std::vector<std::string> indexes;
    for (const auto& i : customers.indexes)
        indexes.push_back(i.name + (i.is_unique ? " u" : "") + (i.is_primary ? " p" : ""));
    EXPECT_EQ(indexes, (std::vector<std::string>{"customers_email_key u", "customers_lower_email u",
                                                 "customers_pkey u p", "customers_recent"}));
    EXPECT_NE(customers.indexes[3].definition.find("WHERE (mood <> 'sad'::fx.mood)"), std::string::npos)
        << customers.indexes[3].definition;
    ASSERT_EQ(customers.triggers.size(), 1u);
    EXPECT_EQ(customers.triggers[0].definition,
              "CREATE TRIGGER customers_touch BEFORE UPDATE ON fx.customers FOR EACH ROW EXECUTE FUNCTION fx.touch()");
    ASSERT_EQ(customers.checks.size(), 1u);
    EXPECT_EQ(customers.checks[0].definition, "CHECK ((char_length((name)::text) > 1))");
    EXPECT_EQ(customers.comment, "People who order");

    auto orders = must(object_details(*d_, {"fx", "orders", ObjectKind::Table, std::nullopt}));
    EXPECT_EQ(orders.columns[0].default_expr, "nextval('fx.orders_id_seq'::regclass)");
    EXPECT_EQ(orders.columns[0].identity, std::nullopt);
    EXPECT_EQ(orders.columns[5].generated, "(price * (quantity)::numeric)");
    EXPECT_EQ(orders.columns[5].default_expr, std::nullopt);
    ASSERT_EQ(orders.foreign_keys.size(), 1u);
    EXPECT_EQ(orders.foreign_keys[0].on_delete, "CASCADE");
    EXPECT_EQ(orders.foreign_keys[0].on_update, "NO ACTION");
    EXPECT_TRUE(orders.columns[1].is_foreign_key);

    // A composite key keeps its declared order; a composite foreign key into another schema.
    auto lines = must(object_details(*d_, {"fx", "order_lines", ObjectKind::Table, std::nullopt}));
    EXPECT_EQ(lines.primary_key->columns, (std::vector<std::string>{"order_id", "line"}));
    ASSERT_EQ(lines.foreign_keys.size(), 2u);
    const auto& fk_order = lines.foreign_keys[0];
    EXPECT_EQ(fk_order.on_update, "RESTRICT");
    EXPECT_EQ(fk_order.on_delete, "SET DEFAULT");
    const auto& region = lines.foreign_keys[1];
    EXPECT_EQ(region.columns, (std::vector<std::string>{"region_code", "region_country"}));
    EXPECT_EQ(region.ref_schema, "fx_other");
    EXPECT_EQ(region.ref_table, "regions");
    EXPECT_EQ(region.ref_columns, (std::vector<std::string>{"code", "country"}));
    EXPECT_EQ(region.on_delete, "SET NULL");
    EXPECT_TRUE(lines.columns[1].is_primary_key && lines.columns[1].is_foreign_key);
    EXPECT_FALSE(lines.columns[4].is_primary_key || lines.columns[4].is_foreign_key);

    // No key at all.
    auto log = must(object_details(*d_, {"fx", "log_lines", ObjectKind::Table, std::nullopt}));
    EXPECT_FALSE(log.primary_key);
    EXPECT_TRUE(log.unique_constraints.empty() && log.indexes.empty() && log.comment == std::nullopt);

    // A view's columns and comment; a materialized view's index.
    auto view = must(object_details(*d_, {"fx", "big_orders", ObjectKind::View, std::nullopt}));
    EXPECT_EQ(view.columns.size(), 2u);
    EXPECT_TRUE(view.columns[0].nullable);
    EXPECT_EQ(view.comment, "orders over 100");
    auto totals = must(object_details(*d_, {"fx", "order_totals", ObjectKind::MaterializedView, std::nullopt}));
    ASSERT_EQ(totals.indexes.size(), 1u);
    EXPECT_EQ(totals.indexes[0].name, "order_totals_customer");

    // The written form, keys in order at every level.
    auto j = to_json(lines);
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"columns", "primaryKey", "uniqueConstraints", "foreignKeys",
                                                    "indexes", "triggers", "checks", "comment"}));
    EXPECT_EQ(keys_of(j["columns"][0]),
              (std::vector<std::string>{"name", "dataType", "nullable", "default", "identity", "generated", "comment",
                                        "isPrimaryKey", "isForeignKey"}));
    EXPECT_EQ(keys_of(j["primaryKey"]), (std::vector<std::string>{"name", "columns"}));
    EXPECT_EQ(keys_of(j["foreignKeys"][0]), (std::vector<std::string>{"name", "columns", "refSchema", "refTable",
                                                                      "refColumns", "onUpdate", "onDelete"}));
    EXPECT_EQ(keys_of(j["indexes"][0]), (std::vector<std::string>{"name", "definition", "isUnique", "isPrimary"}));
    EXPECT_EQ(keys_of(to_json(customers)["checks"][0]), (std::vector<std::string>{"name", "definition"}));
    EXPECT_EQ(to_json(log)["primaryKey"], nullptr);

    // Other kinds are refused before any statement; a missing relation is named.
    for (auto kind : {ObjectKind::Function, ObjectKind::Sequence, ObjectKind::Type, ObjectKind::Extension}) {
        auto r = object_details(*d_, {"fx", "add", kind, std::nullopt});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "structure details are only available for tables, views and materialized views");
    }
    auto missing = object_details(*d_, {"fx", "Customers", ObjectKind::Table, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "relation \"fx\".\"Customers\" not found");
    // An oid counts while it names the relation of the reference; one that
    // names another (or none: a table dropped and made again) is not found.
    const auto log_lines = catalog_oid(*d_, "fx.log_lines");
    auto by_oid = must(object_details(*d_, {"fx", "log_lines", ObjectKind::Table, log_lines}));
    EXPECT_EQ(by_oid.columns.size(), 2u);
    EXPECT_EQ(by_oid.columns[1].name, "message");
    for (const auto& [name, oid] : {std::pair{"whatever", log_lines}, std::pair{"log_lines", std::int64_t{1}}}) {
        auto stale = object_details(*d_, {"fx", name, ObjectKind::Table, oid});
        ASSERT_FALSE(stale) << name;
        EXPECT_EQ(stale.error().message, "relation \"fx\".\"" + std::string(name) + "\" not found");
    }
}

TEST_F(Catalog, CompletionNamesOfTheGivenSchemas) {
    auto c = must(completion_catalog(*d_, {"fx", "fx_other", "fx"}));
    EXPECT_EQ(c.schemas, (std::vector<std::string>{"fx", "fx_other", "fx"}));
    EXPECT_EQ(c.search_path, (std::vector<std::string>{"pg_catalog", "public"}));
    std::vector<std::string> relations;
    for (const auto& r : c.relations)
        relations.push_back(r.schema + "." + r.name + ":" + object_kind_name(r.kind) + ":" +
                            std::to_string(r.columns.size()));
    EXPECT_EQ(relations, (std::vector<std::string>{
                             "fx.big_orders:view:2", "fx.customers:table:7", "fx.emptied:table:0", "fx.events:table:3",
                             "fx.events_2024:table:3", "fx.events_rest:table:3", "fx.log_lines:table:2",
                             "fx.nothing:table:0", "fx.order_lines:table:5", "fx.order_totals:materialized_view:2",
                             "fx.orders:table:6", "fx_other.audit:table:1", "fx_other.regions:table:3"}));
    EXPECT_EQ(c.relations[1].columns[2].name, "name");
    EXPECT_EQ(c.relations[1].columns[2].data_type, "character varying(64)");

    std::vector<std::string> functions;
    for (const auto& f : c.functions) functions.push_back(f.name + "(" + f.args + ") " + f.return_type);
    // The aggregate is left out; the range type's constructors are routines of the schema.
    ASSERT_EQ(functions.size(), 10u);
    EXPECT_EQ(functions[0].substr(0, 4), "add(");
    EXPECT_EQ(functions[1].substr(0, 4), "add(");
    EXPECT_EQ(functions[2], "reset_counts(IN n integer) void");
    EXPECT_EQ(functions[9], "touch() trigger");
    std::vector<std::string> sequences, types;
    for (const auto& s : c.sequences) sequences.push_back(s.schema + "." + s.name);
    for (const auto& t : c.types) types.push_back(t.schema + "." + t.name);
    EXPECT_EQ(sequences, (std::vector<std::string>{"fx.customers_id_seq", "fx.orders_id_seq", "fx.ticket_seq"}));
    EXPECT_EQ(types, (std::vector<std::string>{"fx.mood", "fx.pair", "fx.posint", "fx.span"}));

    auto j = to_json(c);
    EXPECT_EQ(keys_of(j),
              (std::vector<std::string>{"schemas", "searchPath", "relations", "functions", "sequences", "types"}));
    EXPECT_EQ(keys_of(j["relations"][0]), (std::vector<std::string>{"schema", "name", "kind", "columns"}));
    EXPECT_EQ(keys_of(j["relations"][0]["columns"][0]), (std::vector<std::string>{"name", "dataType"}));
    EXPECT_EQ(keys_of(j["functions"][0]), (std::vector<std::string>{"schema", "name", "args", "returnType"}));
    EXPECT_EQ(keys_of(j["types"][0]), (std::vector<std::string>{"schema", "name"}));

    // No schemas: nothing but the search path; an unknown schema adds nothing.
    auto none = must(completion_catalog(*d_, {"no such schema"}));
    EXPECT_TRUE(none.relations.empty() && none.functions.empty() && none.sequences.empty() && none.types.empty());
    EXPECT_EQ(to_json(must(completion_catalog(*d_, {})))["schemas"], json::array());
}

TEST_F(Catalog, TheSchemaGraphHasTheRelationsAndTheForeignKeysDeclaredOnThem) {
    auto g = must(schema_graph(*d_, "fx"));
    std::vector<std::string> tables;
    for (const auto& t : g.tables) tables.push_back(t.name + ":" + t.kind);
    EXPECT_EQ(tables,
              (std::vector<std::string>{"big_orders:view", "customers:table", "emptied:table", "events:partitioned",
                                        "events_2024:table", "events_rest:table", "log_lines:table", "nothing:table",
                                        "order_lines:table", "order_totals:matview", "orders:table"}));
    EXPECT_TRUE(g.tables[2].columns.empty());
    EXPECT_EQ(g.tables[1].comment, "People who order");
    EXPECT_EQ(g.tables[0].comment, "orders over 100");
    EXPECT_EQ(g.tables[6].comment, std::nullopt);
    const auto& lines = g.tables[8];
    EXPECT_EQ(lines.oid, catalog_oid(*d_, "fx.order_lines"));
    ASSERT_EQ(lines.columns.size(), 5u);
    EXPECT_TRUE(lines.columns[1].is_primary_key && lines.columns[1].is_foreign_key);
    EXPECT_TRUE(lines.columns[0].is_primary_key && !lines.columns[0].is_foreign_key);
    EXPECT_TRUE(lines.columns[2].is_foreign_key && lines.columns[2].nullable);
    EXPECT_TRUE(g.tables[3].columns[0].is_primary_key);  // a partitioned table's key
    for (const auto& c : g.tables[0].columns) EXPECT_FALSE(c.is_primary_key || c.is_foreign_key);

    // One edge per constraint, the partitions' copies included; none from the other schema's audit table.
    std::vector<std::string> edges;
    for (const auto& e : g.foreign_keys) {
        std::string from;
        for (const auto& t : g.tables)
            if (t.oid == e.from_table) from = t.name;
        std::string cols, to_cols;
        for (const auto& c : e.from_columns) cols += (cols.empty() ? "" : ",") + c;
        for (const auto& c : e.to_columns) to_cols += (to_cols.empty() ? "" : ",") + c;
        edges.push_back(from + "(" + cols + ")->" + e.to_table.schema + "." + e.to_table.name + "(" + to_cols + ") " +
                        e.on_delete + "/" + e.on_update);
    }
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, (std::vector<std::string>{
                         "events(id)->fx.customers(id) NO ACTION/NO ACTION",
                         "events_2024(id)->fx.customers(id) NO ACTION/NO ACTION",
                         "events_rest(id)->fx.customers(id) NO ACTION/NO ACTION",
                         "order_lines(order_id)->fx.orders(id) SET DEFAULT/RESTRICT",
                         "order_lines(region_code,region_country)->fx_other.regions(code,country) SET NULL/NO ACTION",
                         "orders(customer_id)->fx.customers(id) CASCADE/NO ACTION"}));
    for (std::size_t i = 1; i < g.foreign_keys.size(); ++i) EXPECT_NE(g.foreign_keys[i].name, "");

    auto j = to_json(g);
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"tables", "foreignKeys"}));
    EXPECT_EQ(keys_of(j["tables"][1]),
              (std::vector<std::string>{"oid", "schema", "name", "kind", "columns", "comment"}));
    EXPECT_EQ(keys_of(j["tables"][1]["columns"][0]),
              (std::vector<std::string>{"name", "dataType", "nullable", "isPrimaryKey", "isForeignKey"}));
    EXPECT_EQ(keys_of(j["foreignKeys"][0]), (std::vector<std::string>{"name", "fromTable", "fromColumns", "toTable",
                                                                      "toColumns", "onDelete", "onUpdate"}));
    EXPECT_EQ(keys_of(j["foreignKeys"][0]["toTable"]), (std::vector<std::string>{"oid", "schema", "name"}));

    EXPECT_EQ(to_json(must(schema_graph(*d_, "fx_empty"))).dump(), R"({"tables":[],"foreignKeys":[]})");
    auto missing = schema_graph(*d_, "Fx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "schema \"Fx\" not found");
}

TEST_F(Catalog, AReadBesideAnOpenResultLeavesTheResultWhole) {
    // A console in a transaction with a result still being read, as when the
    // editor asks for completion names while a long result pages.
    ASSERT_TRUE(d_->set_tx_mode(TxMode::Manual));
    ExecOptions o;
    o.page_size = 10;
    auto first = must(d_->execute({"SELECT g FROM generate_series(1, 5000) g"}, o));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].has_more);
    EXPECT_EQ(must(completion_catalog(*d_, {"fx"})).relations.size(), 11u);
    auto rest = must(d_->fetch_more(first[0].result_id, 10000));
    EXPECT_EQ(rest.rows.size(), 4990u);
    EXPECT_EQ(rest.total_fetched, 5000u);
    EXPECT_EQ(d_->tx_state(), TxState::Active);
    // A failing read inside the transaction leaves it failed, as the server has it.
    EXPECT_FALSE(d_->query("SELECT 1/0", {}));
    EXPECT_EQ(d_->tx_state(), TxState::Failed);
    ASSERT_TRUE(d_->rollback());
}

TEST(CatalogValues, ArrayTextsAndTheirParameterForm) {
    EXPECT_EQ(parse_text_array("{}"), (std::vector<std::optional<std::string>>{}));
    EXPECT_EQ(parse_text_array(R"({a,"b c","x\"y\\z",NULL,"NULL"})"),
              (std::vector<std::optional<std::string>>{"a", "b c", "x\"y\\z", std::nullopt, "NULL"}));
    EXPECT_EQ(parse_text_array("[0:1]={p,q}"), (std::vector<std::optional<std::string>>{"p", "q"}));
    for (const char* bad : {"", "a,b", "{a,}", "{{a}}", "{\"a}"}) EXPECT_FALSE(parse_text_array(bad)) << bad;
    const std::vector<std::string> names = {"plain", "with \"quote\"", "back\\slash", "comma,brace}", ""};
    auto back = parse_text_array(text_array_literal(names));
    ASSERT_TRUE(back);
    std::vector<std::string> round;
    for (auto& e : *back) round.push_back(e.value_or("<null>"));
    EXPECT_EQ(round, names);
    EXPECT_EQ(text_array_literal({}), "{}");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
