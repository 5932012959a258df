#include <gtest/gtest.h>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/sync/payload_writers.hpp"
#include "infrastructure/sync/payloads.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure;
using brevane_lib::platform::test_support::TempDir;
using sync::Json;

namespace {

struct PayloadDb {
    TempDir dir;
    std::unique_ptr<db::Connection> c;
    PayloadDb() {
        auto r = db::open_app_database(dir.path() / "brevane.db");
        if (!r) throw std::runtime_error(r.error());
        c = std::move(*r);
    }
    void exec(const std::string& sql) {
        auto r = c->exec(sql);
        if (!r) throw std::runtime_error(r.error());
    }
};

// Loads one entity through its typed loader and gives its declared-order
// text, or "none", or "error: ...".
std::string loaded_text(db::Connection& c, std::string_view type, const std::string& id) {
    auto text_of = [](const auto& loaded, auto to_text) -> std::string {
        if (!loaded) return "error: " + loaded.error();
        if (!*loaded) return "none";
        return to_text(**loaded);
    };
    if (type == "snapshot") return text_of(sync::load_snapshot_payload(c, id), sync::snapshot_payload_to_text);
    if (type == "vault") return text_of(sync::load_vault_payload(c, id), sync::vault_payload_to_text);
    if (type == "mock") return text_of(sync::load_mock_payload(c, id), sync::mock_payload_to_text);
    if (type == "mock_scenario")
        return text_of(sync::load_mock_scenario_payload(c, id), sync::mock_scenario_payload_to_text);
    if (type == "oauth2_profile")
        return text_of(sync::load_oauth2_profile_payload(c, id), sync::oauth2_profile_payload_to_text);
    return "unknown type";
}

// Reads a payload value and gives the record's declared-order text or the error.
std::string read_text(std::string_view type, const Json& v) {
    auto text_of = [](const auto& read, auto to_text) -> std::string { return read ? to_text(*read) : read.error(); };
    if (type == "snapshot") return text_of(sync::snapshot_payload_from_value(v), sync::snapshot_payload_to_text);
    if (type == "vault") return text_of(sync::vault_payload_from_value(v), sync::vault_payload_to_text);
    if (type == "mock") return text_of(sync::mock_payload_from_value(v), sync::mock_payload_to_text);
    if (type == "mock_scenario")
        return text_of(sync::mock_scenario_payload_from_value(v), sync::mock_scenario_payload_to_text);
    if (type == "oauth2_profile")
        return text_of(sync::oauth2_profile_payload_from_value(v), sync::oauth2_profile_payload_to_text);
    return "unknown type";
}

}  // namespace

TEST(Payloads, FiveCarriedTypesFromRowsInBothForms) {
    PayloadDb db;
    db.exec(R"SQL(
        INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w', 'W', 1, 1);
        INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)
          VALUES ('r', 'w', NULL, 'http', 'R', 0, '{}', 1, 1);
        INSERT INTO snapshots (id, request_id, workspace_id, name, method, url, status, data, created_at)
          VALUES ('s', 'r', 'w', 'Snap "one"', 'POST', 'http://h/é', 201, '{"b":1, "a":2}', 1700000000123);
        INSERT INTO vaults (id, workspace_id, name, kind, config, data, sort_order, created_at, updated_at)
          VALUES ('va', 'w', 'Plain', 'local', '{ "k" : 1 }', NULL, 0, 1, 1),
                 ('vb', 'w', 'Sealed', 'local', '{}', 'v1:QUJD\x', -7, 1, 1);
        INSERT INTO mocks (id, workspace_id, name, description, source_collection_id, preferred_port,
                           default_scenario_id, config, sort_order, created_at, updated_at)
          VALUES ('m1', 'w', 'Full', 'line' || char(10) || 'two', 'r', 4501, 'sc', '{"delay":0}', -2, 1, 1);
        INSERT INTO mocks (id, workspace_id, name, created_at, updated_at) VALUES ('m2', 'w', 'Bare', 1, 1);
        INSERT INTO mock_scenarios (id, mock_id, workspace_id, name, script, examples, sort_order, created_at,
                                    updated_at)
          VALUES ('sc', 'm1', 'w', 'ok', 'a' || char(1) || 'b' || char(9), '[{"x":1}]', 3, 1, 1);
        INSERT INTO oauth2_profiles (id, workspace_id, name, grant_type, auth_url, token_url, refresh_token_url,
            client_id, client_secret, redirect_uri, scope, state, client_auth, header_prefix, username, password,
            auth_request_params, token_request_params, refresh_request_params, use_browser, created_at, updated_at)
          VALUES ('o', 'w', 'Full', 'password', 'https://a/auth', 'https://a/token', 'https://a/refresh', 'cid',
            'sec\ret', 'http://localhost/cb', 'read write', 'st', 'body', 'Token', 'ann', 'pw"1',
            '{"prompt":"login"}', '[]', '{}', 1, 1, 1);
    )SQL");
    struct Case {
        const char* type;
        const char* id;
        const char* text;   // declared field order
        const char* value;  // keys sorted, as the change log keeps it
    };
    const Case cases[] = {
        {"snapshot", "s",
         R"({"id":"s","requestId":"r","name":"Snap \"one\"","method":"POST","url":"http://h/é","status":201,"data":"{\"b\":1, \"a\":2}","createdAt":1700000000123})",
         R"({"createdAt":1700000000123,"data":"{\"b\":1, \"a\":2}","id":"s","method":"POST","name":"Snap \"one\"","requestId":"r","status":201,"url":"http://h/é"})"},
        {"vault", "va", R"({"id":"va","name":"Plain","kind":"local","config":"{ \"k\" : 1 }","sortOrder":0})",
         R"({"config":"{ \"k\" : 1 }","id":"va","kind":"local","name":"Plain","sortOrder":0})"},
        {"vault", "vb",
         R"({"id":"vb","name":"Sealed","kind":"local","config":"{}","data":"v1:QUJD\\x","sortOrder":-7})",
         R"({"config":"{}","data":"v1:QUJD\\x","id":"vb","kind":"local","name":"Sealed","sortOrder":-7})"},
        {"mock", "m1",
         R"({"id":"m1","sourceCollectionId":"r","name":"Full","description":"line\ntwo","preferredPort":4501,"defaultScenarioId":"sc","config":"{\"delay\":0}","sortOrder":-2})",
         R"({"config":"{\"delay\":0}","defaultScenarioId":"sc","description":"line\ntwo","id":"m1","name":"Full","preferredPort":4501,"sortOrder":-2,"sourceCollectionId":"r"})"},
        {"mock", "m2", R"({"id":"m2","name":"Bare","description":"","preferredPort":4500,"config":"{}","sortOrder":0})",
         R"({"config":"{}","description":"","id":"m2","name":"Bare","preferredPort":4500,"sortOrder":0})"},
        {"mock_scenario", "sc",
         R"({"id":"sc","mockId":"m1","name":"ok","script":"a\u0001b\t","examples":"[{\"x\":1}]","sortOrder":3})",
         R"({"examples":"[{\"x\":1}]","id":"sc","mockId":"m1","name":"ok","script":"a\u0001b\t","sortOrder":3})"},
        {"oauth2_profile", "o",
         R"({"id":"o","name":"Full","grantType":"password","authUrl":"https://a/auth","tokenUrl":"https://a/token","refreshTokenUrl":"https://a/refresh","clientId":"cid","clientSecret":"sec\\ret","redirectUri":"http://localhost/cb","scope":"read write","state":"st","clientAuth":"body","headerPrefix":"Token","username":"ann","password":"pw\"1","authRequestParams":"{\"prompt\":\"login\"}","tokenRequestParams":"[]","refreshRequestParams":"{}","useBrowser":true})",
         R"({"authRequestParams":"{\"prompt\":\"login\"}","authUrl":"https://a/auth","clientAuth":"body","clientId":"cid","clientSecret":"sec\\ret","grantType":"password","headerPrefix":"Token","id":"o","name":"Full","password":"pw\"1","redirectUri":"http://localhost/cb","refreshRequestParams":"{}","refreshTokenUrl":"https://a/refresh","scope":"read write","state":"st","tokenRequestParams":"[]","tokenUrl":"https://a/token","useBrowser":true,"username":"ann"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loaded_text(*db.c, c.type, c.id), c.text) << c.id;
        auto built = sync::build_entity_payload(*db.c, c.type, c.id);
        ASSERT_TRUE(built && built->value) << c.id;
        EXPECT_EQ(built->value->dump(), c.value) << c.id;
        // What the writers emit, the readers take back unchanged.
        EXPECT_EQ(read_text(c.type, *built->value), c.text) << c.id;
        EXPECT_EQ(built->value->count("version"), 0u) << c.id;
    }
}

// A secret value stays on the device that holds it: the payload carries the
// variable blank and marked secret, and a payload applied here keeps this
// device's value of a secret variable, whatever the publisher sent for it.
TEST(Payloads, SecretEnvironmentValuesStayOnTheDevice) {
    PayloadDb db;
    db.exec(R"SQL(
        INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w', 'W', 1, 1);
        INSERT INTO environments (id, workspace_id, name, is_global, sort_order, created_at, updated_at)
          VALUES ('e', 'w', 'Dev', 0, 0, 1, 1);
        INSERT INTO environment_variables (id, environment_id, key, value, secret, enabled, sort_order)
          VALUES ('v1', 'e', 'host', 'h1', 0, 1, 0), ('v2', 'e', 'key', 'mine-s3cret', 1, 1, 1),
                 ('v3', 'e', 'was_plain', 'p', 0, 1, 2);
    )SQL");
    auto built = sync::build_entity_payload(*db.c, "environment", "e");
    ASSERT_TRUE(built && built->value);
    EXPECT_EQ(built->value->at("variables").dump(),
              R"([{"enabled":true,"key":"host","secret":false,"sortOrder":0,"value":"h1"},)"
              R"({"enabled":true,"key":"key","secret":true,"sortOrder":1,"value":""},)"
              R"({"enabled":true,"key":"was_plain","secret":false,"sortOrder":2,"value":"p"}])");
    EXPECT_EQ(built->value->dump().find("mine-s3cret"), std::string::npos);

    // A colleague's payload: a new host, their own value of the secret (an
    // older client sent it), a variable turned secret and a secret this device has not got.
    auto theirs = sync::environment_payload_from_value(Json::parse(R"({"id":"e","name":"Dev","isGlobal":false,
        "sortOrder":0,"variables":[
          {"key":"host","value":"h2","secret":false,"enabled":true,"sortOrder":0},
          {"key":"key","value":"their-s3cret","secret":true,"enabled":true,"sortOrder":1},
          {"key":"was_plain","value":"","secret":true,"enabled":true,"sortOrder":2},
          {"key":"new_secret","value":"","secret":true,"enabled":true,"sortOrder":3}]})"));
    ASSERT_TRUE(theirs) << theirs.error();
    ASSERT_TRUE(sync::upsert_environment_from_payload(*db.c, "w", "e", *theirs, 2));
    auto s = db.c->cached(
        "SELECT key || '=' || value || (CASE secret WHEN 1 THEN ' secret' ELSE '' END)"
        " FROM environment_variables WHERE environment_id = 'e' ORDER BY sort_order");
    ASSERT_TRUE(s);
    std::vector<std::string> rows;
    while (*s->step()) rows.push_back(s->text(0));
    EXPECT_EQ(rows, (std::vector<std::string>{"host=h2", "key=mine-s3cret secret", "was_plain=p secret",
                                              "new_secret= secret"}));
}

TEST(Payloads, FiveCarriedTypesLoadFaultsAndAbsentRows) {
    PayloadDb db;
    db.exec(R"SQL(
        INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w', 'W', 1, 1);
        INSERT INTO items (id, workspace_id, parent_id, kind, name, sort_order, data, created_at, updated_at)
          VALUES ('r', 'w', NULL, 'http', 'R', 0, '{}', 1, 1);
        INSERT INTO mocks (id, workspace_id, name, created_at, updated_at, deleted_at)
          VALUES ('gone0', 'w', 'G', 1, 1, 0), ('gone', 'w', 'G', 1, 1, 1700000000000),
                 ('badsort', 'w', 'B', 1, 1, NULL);
        UPDATE mocks SET sort_order = 'x' WHERE id = 'badsort';
        INSERT INTO snapshots (id, request_id, name, status, data, created_at) VALUES ('s', 'r', 'S', 2.5, '{}', 1);
        INSERT INTO vaults (id, workspace_id, name, kind, data, created_at, updated_at)
          VALUES ('v', 'w', 'V', 'local', X'00ff', 1, 1);
        INSERT INTO mock_scenarios (id, mock_id, name, sort_order, created_at, updated_at)
          VALUES ('sc', 'gone', 'S', 1.0e30, 1, 1);
    )SQL");
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"snapshot", "nope", "none"},
        {"vault", "nope", "none"},
        {"mock", "nope", "none"},
        {"mock_scenario", "nope", "none"},
        {"oauth2_profile", "nope", "none"},
        {"mock", "gone0", "none"},  // any deleted_at, zero included, is a tombstone
        {"mock", "gone", "none"},
        {"mock", "badsort", "error: Invalid column type Text at index: 6, name: sort_order (expected integer)"},
        {"snapshot", "s", "error: Invalid column type Real at index: 4, name: status (expected integer)"},
        {"vault", "v", "error: Invalid column type Blob at index: 3, name: data (expected text)"},
        {"mock_scenario", "sc", "error: Invalid column type Real at index: 4, name: sort_order (expected integer)"},
    };
    for (const auto& [type, id, want] : cases) {
        EXPECT_EQ(loaded_text(*db.c, type, id), want) << type << " " << id;
        // The value form used by the change log fails or finds nothing the same way.
        auto built = sync::build_entity_payload(*db.c, type, id);
        if (std::string_view(want).starts_with("error: ")) {
            ASSERT_FALSE(built) << id;
            EXPECT_EQ("error: " + built.error(), want);
        } else {
            ASSERT_TRUE(built) << built.error();
            EXPECT_FALSE(built->value) << id;
        }
    }
}

TEST(Payloads, ProfileFromAnOlderTableWithNullableColumns) {
    PayloadDb db;
    // Databases that predate the NOT NULL defaults still hold NULLs in these columns.
    db.exec(R"SQL(
        DROP TABLE oauth2_profiles;
        CREATE TABLE oauth2_profiles (id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, grant_type TEXT,
            auth_url TEXT, token_url TEXT, refresh_token_url TEXT, client_id TEXT, client_secret TEXT,
            redirect_uri TEXT, scope TEXT, state TEXT, client_auth TEXT, header_prefix TEXT, username TEXT,
            password TEXT, auth_request_params TEXT, token_request_params TEXT, refresh_request_params TEXT,
            use_browser INTEGER, created_at INTEGER, updated_at INTEGER);
        INSERT INTO oauth2_profiles (id, name, auth_url, client_id, redirect_uri) VALUES
            ('bare', 'B', 'a', 'c', 'r');
        INSERT INTO oauth2_profiles (id, name, auth_url, client_id, redirect_uri, use_browser) VALUES
            ('off', 'B', 'a', 'c', 'r', 0), ('two', 'B', 'a', 'c', 'r', 2), ('neg', 'B', 'a', 'c', 'r', -1);
        INSERT INTO oauth2_profiles (id, name, auth_url, client_id, redirect_uri) VALUES ('noclient', 'B', 'a', NULL, 'r');
    )SQL");
    const std::pair<const char*, const char*> cases[] = {
        {"bare", R"({"id":"bare","name":"B","authUrl":"a","clientId":"c","redirectUri":"r"})"},
        {"off", R"({"id":"off","name":"B","authUrl":"a","clientId":"c","redirectUri":"r","useBrowser":false})"},
        {"two", R"({"id":"two","name":"B","authUrl":"a","clientId":"c","redirectUri":"r","useBrowser":true})"},
        {"neg", R"({"id":"neg","name":"B","authUrl":"a","clientId":"c","redirectUri":"r","useBrowser":true})"},
        {"noclient", "error: Invalid column type Null at index: 5, name: client_id (expected text)"},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(loaded_text(*db.c, "oauth2_profile", id), want) << id;
}

TEST(Payloads, FiveCarriedTypesReaderFaultsAndDefaults) {
    struct Case {
        const char* type;
        const char* json;
        const char* want;  // the record's declared-order text, or the reader's message
    };
    const Case cases[] = {
        // Kind of the payload itself.
        {"snapshot", "null", "invalid type: null, expected struct SnapshotPayload"},
        {"mock", R"("m")", "invalid type: string \"m\", expected struct MockPayload"},
        {"vault", "7", "invalid type: integer `7`, expected struct VaultPayload"},
        // Field types; a type fault is met before a missing key is reported.
        {"snapshot", R"({"status":"x"})", "invalid type: string \"x\", expected i64"},
        {"snapshot",
         R"({"id":"s","requestId":"r","name":"n","method":"GET","url":"u","status":1,"data":{},"createdAt":1})",
         "invalid type: map, expected a string"},
        {"mock", R"({"id":"m","name":"n","description":null,"preferredPort":1,"sortOrder":0})",
         "invalid type: null, expected a string"},
        {"mock", R"({"id":"m","name":"n","config":{"a":1},"preferredPort":1,"sortOrder":0})",
         "invalid type: map, expected a string"},
        {"mock", R"({"id":"m","name":"n","preferredPort":1,"sortOrder":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"mock", R"({"id":"m","name":"n","preferredPort":9223372036854775808,"sortOrder":0})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"mock_scenario", R"({"id":"s","mockId":null,"name":"n","sortOrder":0})",
         "invalid type: null, expected a string"},
        {"vault", R"({"id":"v","name":"n","kind":"k","config":"{}","data":5,"sortOrder":0})",
         "invalid type: integer `5`, expected a string"},
        {"oauth2_profile", R"({"id":"o","name":"n","authUrl":"a","clientId":"c","redirectUri":"r","useBrowser":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"oauth2_profile", R"({"id":"o","name":"n","authUrl":"a","clientId":"c","redirectUri":"r","scope":["x"]})",
         "invalid type: sequence, expected a string"},
        // Missing keys: the first absent one in declared order.
        {"snapshot", R"({"id":"s","requestId":"r","name":"n","method":"GET","url":"u","status":1,"data":"{}"})",
         "missing field `createdAt`"},
        {"mock", R"({"id":"m","name":"n"})", "missing field `preferredPort`"},
        {"vault", R"({"id":"v","name":"n","kind":"k","sortOrder":0})", "missing field `config`"},
        {"oauth2_profile", R"({"id":"o","name":"n","authUrl":"a","clientId":"c"})", "missing field `redirectUri`"},
        // Defaults, nulls as none, unknown keys skipped, the last of a doubled key, versions kept.
        {"mock",
         R"({"id":"m","name":"a","name":"b","preferredPort":80,"sortOrder":-9,"workspaceId":"w","updatedAt":3})",
         R"({"id":"m","name":"b","description":"","preferredPort":80,"config":"","sortOrder":-9})"},
        {"mock",
         R"({"id":"m","sourceCollectionId":null,"name":"n","preferredPort":1,"defaultScenarioId":null,"sortOrder":0,"version":4})",
         R"({"id":"m","name":"n","description":"","preferredPort":1,"config":"","sortOrder":0,"version":4})"},
        {"mock_scenario", R"({"sortOrder":2,"name":"n","mockId":"m","id":"s","version":null})",
         R"({"id":"s","mockId":"m","name":"n","script":"","examples":"","sortOrder":2})"},
        {"vault",
         R"({"id":"v","name":"n","kind":"k","config":"{}","data":null,"sortOrder":0,"version":9223372036854775807})",
         R"({"id":"v","name":"n","kind":"k","config":"{}","sortOrder":0,"version":9223372036854775807})"},
        {"oauth2_profile",
         R"({"id":"o","name":"n","authUrl":"a","clientId":"c","redirectUri":"r","grantType":null,"useBrowser":false})",
         R"({"id":"o","name":"n","authUrl":"a","clientId":"c","redirectUri":"r","useBrowser":false})"},
        // The array form: fields by position, shortest and longest accepted lengths.
        {"snapshot", R"(["s","r","n","GET","u",200,"{}",5])",
         R"({"id":"s","requestId":"r","name":"n","method":"GET","url":"u","status":200,"data":"{}","createdAt":5})"},
        {"snapshot", R"(["s","r","n","GET","u",200,"{}",5,1,0])",
         "invalid length 10, expected fewer elements in array"},
        {"snapshot", R"(["s",1])", "invalid type: integer `1`, expected a string"},
        {"mock", R"(["m",null,"n"])", "invalid length 4, expected struct MockPayload with 9 elements"},
        {"mock", R"(["m",null,"n","d",1,null,"{}",0])",
         R"({"id":"m","name":"n","description":"d","preferredPort":1,"config":"{}","sortOrder":0})"},
        {"mock_scenario", R"(["s","m","n"])", "invalid length 5, expected struct MockScenarioPayload with 7 elements"},
        {"mock_scenario", R"(["s","m","n","x","[]",1,2])",
         R"({"id":"s","mockId":"m","name":"n","script":"x","examples":"[]","sortOrder":1,"version":2})"},
        {"vault", R"(["v","n","k","{}",null])", "invalid length 5, expected struct VaultPayload with 7 elements"},
        {"vault", R"(["v","n","k","{}",null,3])", R"({"id":"v","name":"n","kind":"k","config":"{}","sortOrder":3})"},
        {"oauth2_profile", R"(["o","n",null,"a"])",
         "invalid length 4, expected struct OAuth2ProfilePayload with 20 elements"},
        {"oauth2_profile", R"(["o","n",null,"a",null,null,"c",null,"r"])",
         "invalid length 9, expected struct OAuth2ProfilePayload with 20 elements"},
        {"oauth2_profile", R"(["o","n",null,"a",null,null,"c",null,"r",null])",
         R"({"id":"o","name":"n","authUrl":"a","clientId":"c","redirectUri":"r"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.type, Json::parse(c.json)), c.want) << c.type << " " << c.json;
}

TEST(Payloads, ReadersMeetTypeFaultsBeforeMissingKeys) {
    auto item = [](const char* j) {
        auto r = sync::item_payload_from_value(Json::parse(j));
        return r ? sync::item_payload_to_text(*r) : r.error();
    };
    auto var = [](const char* j) {
        auto r = sync::environment_var_payload_from_value(Json::parse(j));
        return r ? sync::serialize_environment_var_payload(*r).dump() : r.error();
    };
    auto env = [](const char* j) {
        auto r = sync::environment_payload_from_value(Json::parse(j));
        return r ? sync::serialize_environment_payload(*r).dump() : r.error();
    };
    auto ws = [](const char* j) {
        auto r = sync::workspace_meta_payload_from_value(Json::parse(j));
        return r ? sync::workspace_meta_payload_to_text(*r) : r.error();
    };
    EXPECT_EQ(item(R"({"sortOrder":"x"})"), "invalid type: string \"x\", expected i64");
    EXPECT_EQ(item(R"(["i"])"), "invalid length 1, expected struct ItemPayload with 7 elements");
    EXPECT_EQ(item(R"({"id":"i","parentId":null,"kind":"k","name":"n","sortOrder":0})"),
              R"({"id":"i","kind":"k","name":"n","sortOrder":0,"data":null})");
    EXPECT_EQ(var(R"(["k","v"])"), "invalid length 4, expected struct EnvironmentVarPayload with 5 elements");
    EXPECT_EQ(var(R"(["k","v",true,false,3])"),
              R"({"enabled":false,"key":"k","secret":true,"sortOrder":3,"value":"v"})");
    EXPECT_EQ(var(R"({"key":"k","value":"v","secret":1,"sortOrder":0})"),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(env(R"({"id":"e","name":"n","isGlobal":false,"sortOrder":0,"variables":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(env(R"({"id":"e","name":"n","isGlobal":false,"sortOrder":0,"variables":[]})"),
              R"({"id":"e","isGlobal":false,"name":"n","sortOrder":0})");
    EXPECT_EQ(env(R"({"variables":[{"key":"k","value":2,"sortOrder":0}]})"),
              "invalid type: integer `2`, expected a string");
    EXPECT_EQ(ws(R"(["w","n"])"), "invalid length 2, expected struct WorkspaceMetaPayload with 6 elements");
    EXPECT_EQ(ws(R"(["w","n",null,"team"])"), R"({"id":"w","name":"n","visibility":"team"})");
    EXPECT_EQ(ws(R"({"id":"w","name":"n","visibility":"v","settings":[1],"version":2})"),
              R"({"id":"w","name":"n","visibility":"v","settings":[1],"version":2})");
}
