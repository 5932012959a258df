#include "support/redact/redact.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

using namespace brevane_lib::support::redact;

TEST(Redact, SharedCaseTable) {
    std::ifstream in(std::string(BREVANE_SOURCE_DIR) + "/testing/redaction-cases.json");
    ASSERT_TRUE(in) << "testing/redaction-cases.json missing";
    auto cases = nlohmann::json::parse(in);
    ASSERT_GT(cases.size(), 0u);
    for (const auto& c : cases)
        EXPECT_EQ(redact_text(c.at("input").get<std::string>()), c.at("expected").get<std::string>())
            << "rule " << c.at("rule") << ": " << c.at("input");
}

TEST(Redact, LaunchArgumentsPassTheSecretRules) {
    auto out =
        redact_texts({"/usr/bin/brevane", "brevane://auth-callback?access_token=a&refresh_token=b", "brevane://invite",
                      "--token=abc", "https://x.test/a?b=c#d", "brevane://cb#id_token=abc&state=1",
                      "postgres://admin:pass@db.test/app", "Authorization: Bearer abc"});
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], "/usr/bin/brevane");
    EXPECT_EQ(out[1], "brevane://auth-callback?[REDACTED]");
    EXPECT_EQ(out[2], "brevane://invite");
    EXPECT_EQ(out[3], "--token=[REDACTED]");
    EXPECT_EQ(out[4], "https://x.test/a?[REDACTED]#d");
    EXPECT_EQ(out[5], "brevane://cb#id_token=[REDACTED]&state=1");
    EXPECT_EQ(out[6], "postgres://admin:[REDACTED]@db.test/app");
    EXPECT_EQ(out[7], "Authorization: [REDACTED]");
}

TEST(Redact, UnicodeAwareAndSafeOnBadBytes) {
    // \s follows Unicode: a no-break space ends the parameter value.
    EXPECT_EQ(redact_text("token=abc\xC2\xA0next"), "token=[REDACTED]\xC2\xA0next");
    EXPECT_EQ(redact_text("PASSWORD=x\xFFy"), "PASSWORD=[REDACTED]");
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([] {
            for (int k = 0; k < 50; ++k) EXPECT_EQ(redact_text("secret=1"), "secret=[REDACTED]");
        });
    for (auto& t : ts) t.join();
}
