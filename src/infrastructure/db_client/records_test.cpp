// The readers of the session and connection arguments: what they refuse and
// the texts they refuse it with.
#include <gtest/gtest.h>

#include "infrastructure/db_client/records.hpp"

namespace brevane_lib::infrastructure::db_client {
namespace {

std::string open_error(const Json& args) {
    auto r = read_open_session_args(args);
    return r ? "read" : r.error();
}

TEST(SessionArgumentReaders, NameTheRecordOrPartThatFailed) {
    const Json base = {{"accountId", "a1"}, {"dsId", "d1"}, {"purpose", {{"kind", "explorer"}}}};
    auto with = [&](const char* key, Json value) {
        Json j = base;
        j[key] = std::move(value);
        return j;
    };
    struct Case {
        const char* what;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"complete", base, "read"},
        {"prompt secrets not a map", with("promptSecrets", "pw"),
         "invalid type: string \"pw\", expected struct PromptSecrets"},
        {"prompt secrets a list of numbers", with("promptSecrets", Json::array({1})),
         "invalid type: integer `1`, expected a string"},
        {"kind a number", with("purpose", {{"kind", 1}}), "invalid type: integer `1`, expected variant identifier"},
        {"kind null", with("purpose", {{"kind", nullptr}}), "invalid type: null, expected variant identifier"},
        {"kind unknown", with("purpose", {{"kind", "Explorer"}}),
         "unknown variant `Explorer`, expected one of `explorer`, `console`, `mcp`"},
        {"purpose a string", with("purpose", "explorer"),
         "invalid type: string \"explorer\", expected internally tagged enum SessionPurpose"},
        {"console without id", with("purpose", {{"kind", "console"}}), "missing field `consoleId`"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_error(c.args), c.error) << c.what;

    // The editor's own secrets keep their record's name.
    EXPECT_EQ(read_connect_secrets("x").error(), "invalid type: string \"x\", expected struct ConnectSecretsInput");
    EXPECT_EQ(read_prompt_secrets(Json::object())->password, std::nullopt);
}

}  // namespace
}  // namespace brevane_lib::infrastructure::db_client
