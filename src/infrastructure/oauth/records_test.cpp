#include <gtest/gtest.h>

#include "infrastructure/oauth/records.hpp"

using namespace brevane_lib::infrastructure::oauth;

namespace {

template <class F>
std::string error_of(F reader, const char* json) {
    auto r = reader(Json::parse(json));
    return r ? std::string("ok") : r.error();
}

struct Case {
    const char* what;
    std::function<std::string(const char*)> read;
    const char* json;
    const char* expected;
};

auto authorize = [](const char* j) { return error_of(read_authorize_args, j); };
auto exchange = [](const char* j) { return error_of(read_exchange_code_args, j); };
auto fetch = [](const char* j) { return error_of(read_fetch_token_args, j); };
auto save_tokens = [](const char* j) { return error_of(read_save_tokens_args, j); };
auto profile_args = [](const char* j) { return error_of(read_save_oauth2_profile_args, j); };

}  // namespace

TEST(OAuthRecords, DecodeFailuresAndTheirTexts) {
    const std::vector<Case> cases = {
        {"null for a defaulted text", fetch, R"({"tokenUrl":"t","grantType":"g","clientId":"c","clientAuth":null})",
         "invalid type: null, expected a string"},
        {"case differs: skipped, then missing", fetch, R"({"tokenUrl":"t","grantType":"g","clientID":"c"})",
         "missing field `clientId`"},
        {"first bad value by key bytes", fetch, R"({"tokenUrl":1,"clientId":2})",
         "invalid type: integer `2`, expected a string"},
        {"type fault before missing key", exchange, R"({"tokenUrl":"t","redirectUri":5})",
         "invalid type: integer `5`, expected a string"},
        {"first missing in declared order", exchange, R"({"tokenUrl":"t"})", "missing field `code`"},
        {"fraction for an integer", save_tokens,
         R"({"profileId":"p","accessToken":"a","obtainedAt":1,"expiresAt":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"beyond i64", save_tokens,
         R"({"profileId":"p","accessToken":"a","obtainedAt":1,"expiresAt":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"null required integer", save_tokens, R"({"profileId":"p","accessToken":"a","obtainedAt":null})",
         "invalid type: null, expected i64"},
        {"params as object", authorize, R"({"authUrl":"a","clientId":"c","redirectUri":"r","extraParams":{}})",
         "invalid type: map, expected a sequence"},
        {"param element a string", authorize, R"({"authUrl":"a","clientId":"c","redirectUri":"r","extraParams":["x"]})",
         "invalid type: string \"x\", expected struct ExtraParam"},
        {"param without value", authorize,
         R"({"authUrl":"a","clientId":"c","redirectUri":"r","extraParams":[{"key":"k"}]})", "missing field `value`"},
        {"flag as text", authorize, R"({"authUrl":"a","clientId":"c","redirectUri":"r","pkce":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"not a record", save_tokens, "null", "invalid type: null, expected struct SaveTokensArgs"},
        {"empty array", authorize, "[]", "invalid length 0, expected struct AuthorizeArgs with 9 elements"},
        {"array: first required position", save_tokens, R"(["p","a"])",
         "invalid length 7, expected struct SaveTokensArgs with 8 elements"},
        {"array: skips optional positions", exchange, R"(["t","c","r"])",
         "invalid length 4, expected struct ExchangeCodeArgs with 8 elements"},
        {"array: fetch", fetch, R"(["t","g"])", "invalid length 5, expected struct FetchTokenArgs with 9 elements"},
        {"array too long", authorize, R"(["a","c","r",null,null,false,"code",false,[],1])",
         "invalid length 10, expected fewer elements in array"},
        {"profile: empty object", profile_args, "{}", "missing field `id`"},
        {"profile: only id", profile_args, R"({"id":"x"})", "missing field `name`"},
        {"profile: authUrl sorts before name", profile_args, R"({"authUrl":1,"name":2})",
         "invalid type: integer `1`, expected a string"},
        {"profile: useBrowser as number", profile_args, R"({"useBrowser":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"profile: array short counts its length", profile_args, R"(["a","b"])",
         "invalid length 2, expected struct SaveOAuth2ProfileArgs with 20 elements"},
        {"profile: a text", profile_args, R"("x")",
         "invalid type: string \"x\", expected struct SaveOAuth2ProfileArgs"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.expected) << c.what;
}

TEST(OAuthRecords, DefaultsAndPositionalForms) {
    auto a = read_authorize_args(Json::parse(R"(["https://p/auth","cid","http://127.0.0.1:1/cb"])"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->auth_url, "https://p/auth");
    EXPECT_FALSE(a->scope);
    EXPECT_FALSE(a->state);
    EXPECT_FALSE(a->pkce);
    EXPECT_EQ(a->response_type, "code");
    EXPECT_FALSE(a->use_browser);
    EXPECT_TRUE(a->extra_params.empty());

    auto f = read_fetch_token_args(Json::parse(
        R"({"tokenUrl":"","grantType":"","clientId":"","unknown":{"deep":[1]},
            "extraParams":[["k","v"],{"key":"h","value":"1","sendIn":"Header","enabled":null}]})"));
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->client_auth, "basic_header");
    ASSERT_EQ(f->extra_params.size(), 2u);
    EXPECT_EQ(f->extra_params[0].send_in, "url");
    EXPECT_FALSE(f->extra_params[0].enabled);
    EXPECT_EQ(f->extra_params[1].send_in, "Header");
    EXPECT_TRUE(takes_part(f->extra_params[1]));

    auto t = read_save_tokens_args(Json::parse(R"({"profileId":"p","accessToken":"","obtainedAt":5,"expiresAt":-3})"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->expires_at, -3);

    auto p = read_save_oauth2_profile_args(Json::parse(
        R"({"id":"i","name":"","grantType":"","authUrl":"","clientId":"","redirectUri":"","clientAuth":"",
            "headerPrefix":"","useBrowser":false,"workspaceId":null,"createdAt":5,"shareSecrets":true})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->workspace_id);
    EXPECT_TRUE(p->share_secrets);
}

TEST(OAuthRecords, WhichParametersTakePart) {
    struct Row {
        const char* key;
        std::optional<bool> enabled;
        bool takes_part;
    };
    const Row rows[] = {{"k", std::nullopt, true}, {"k", true, true},    {"k", false, false},
                        {"", std::nullopt, false}, {"   ", true, false}, {"\u3000\u00a0", true, false},
                        {" k ", true, true}};
    for (const auto& r : rows) {
        ExtraParam p{r.key, "v", "url", r.enabled};
        EXPECT_EQ(takes_part(p), r.takes_part) << "[" << r.key << "]";
    }
}
