#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "auth/auth.hpp"
#include "auth/authfile.hpp"
#include "test_support/http_stub.hpp"

using namespace brevane_meter;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
struct Env {
    fs::path dir;
    Env() {
        char t[] = "/tmp/brevane-auth-XXXXXX";
        dir = ::mkdtemp(t);
        ::setenv("BREVANE_AUTH_FILE", (dir / "cfg" / "auth.json").c_str(), 1);
        ::unsetenv("BREVANE_ACCESS_TOKEN");
    }
    ~Env() {
        fs::remove_all(dir);
        ::unsetenv("BREVANE_AUTH_FILE");
        ::unsetenv("BREVANE_IDENTITY_URL");
    }
    std::string path() const { return (dir / "cfg" / "auth.json").string(); }
    void write(const authfile::AuthFile& f) const { ASSERT_TRUE(authfile::save_to(path(), f)); }
};
authfile::AuthFile signed_in(std::chrono::seconds left) {
    authfile::AuthFile f;
    f.token_type = "Bearer";
    f.access_token = "old-access";
    f.refresh_token = "old refresh";
    f.access_expires_at = std::chrono::system_clock::now() + left;
    f.scope = "openid";
    f.profile = {"u1", "ada@example.com", "Ada"};
    return f;
}
}  // namespace

TEST(AuthFile, RefreshesNearExpiryAgainstTheTokenEndpoint) {
    Env env;
    meter_testing::HttpStub idp([](const meter_testing::StubRequest&) {
        return meter_testing::StubReply{200, R"({"access_token":"new-access","expires_in":0})"};
    });
    ::setenv("BREVANE_IDENTITY_URL", idp.url().c_str(), 1);
    env.write(signed_in(30s));  // inside the 60-second leeway
    auto t = auth::token();
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, "new-access");
    auto reqs = idp.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/id/auth/oauth/token");
    EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=old+refresh");
    auto back = authfile::load_from(env.path());
    ASSERT_TRUE(back && back->found);
    EXPECT_EQ(back->file.refresh_token, "old refresh");  // kept when the answer has none
    EXPECT_EQ(back->file.scope, "openid");
    EXPECT_EQ(back->file.profile.email, "ada@example.com");
    auto left = back->file.access_expires_at - std::chrono::system_clock::now();
    EXPECT_GT(left, 3590s);
    EXPECT_LT(left, 3601s);
    struct stat st;
    ASSERT_EQ(::stat(env.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(env.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n  \"access_token\""), std::string::npos);
    EXPECT_EQ(auth::email(), "ada@example.com");
}

TEST(AuthFile, FailuresMapToSignInErrors) {
    Env env;
    // no file at all
    EXPECT_EQ(auth::token().error(), authfile::kErrNotSignedIn);
    // invalid JSON reads as not signed in
    fs::create_directories(env.dir / "cfg");
    std::ofstream(env.path()) << R"({"access_token":"x",})";
    EXPECT_EQ(auth::token().error(), authfile::kErrNotSignedIn);
    // a valid token needs no network
    env.write(signed_in(120s));
    EXPECT_EQ(*auth::token(), "old-access");

    meter_testing::HttpStub idp([](const meter_testing::StubRequest& r) {
        if (r.body.find("dead") != std::string::npos)
            return meter_testing::StubReply{400, R"({"error":"invalid_grant"})"};
        return meter_testing::StubReply{503, " down "};
    });
    ::setenv("BREVANE_IDENTITY_URL", idp.url().c_str(), 1);
    auto f = signed_in(-10s);
    f.refresh_token = "dead";
    env.write(f);
    EXPECT_EQ(auth::token().error(), authfile::kErrSessionExpired);
    f.refresh_token = "other";
    env.write(f);
    EXPECT_EQ(auth::token().error(),
              "brevane: token refresh failed: brevane: token refresh failed (503 Service Unavailable): down");
    // a failed refresh while the old token still holds keeps the old token
    env.write(signed_in(30s));
    EXPECT_EQ(*auth::token(), "old-access");
    // the environment token wins and reads no file
    ::setenv("BREVANE_ACCESS_TOKEN", "from-env", 1);
    fs::remove(env.path());
    EXPECT_EQ(*auth::token(), "from-env");
    ::unsetenv("BREVANE_ACCESS_TOKEN");
}

TEST(AuthFile, TimesRoundTrip) {
    auto t = authfile::parse_time("2026-03-01T10:20:30.5+02:00");
    ASSERT_TRUE(t);
    auto back = authfile::parse_time(authfile::format_time(*t));
    ASSERT_TRUE(back);
    EXPECT_EQ(*t, *back);
    EXPECT_EQ(authfile::format_time({}), "0001-01-01T00:00:00Z");
    EXPECT_FALSE(authfile::parse_time("yesterday"));
    // Years a nanosecond count cannot hold are read without overflow, in order.
    auto unset = authfile::parse_time("0001-01-01T00:00:00Z");
    ASSERT_TRUE(unset);
    EXPECT_EQ(*unset, authfile::Time{});
    for (const char* early : {"0001-01-01T00:00:01Z", "1677-01-01T00:00:00Z", "0100-06-01T00:00:00+01:00"}) {
        bool clamped = false;
        auto t = authfile::parse_time(early, &clamped);
        ASSERT_TRUE(t) << early;
        EXPECT_TRUE(clamped) << early;
        EXPECT_EQ(*t, authfile::Time::min()) << early;
    }
    bool clamped = true;
    auto late = authfile::parse_time("9999-12-31T23:59:59Z", &clamped);
    ASSERT_TRUE(late);
    EXPECT_TRUE(clamped);
    EXPECT_EQ(*late, authfile::Time::max());
    auto edge = authfile::parse_time("2262-06-01T00:00:00Z", &clamped);
    EXPECT_TRUE(clamped);
    auto inside = authfile::parse_time("2261-12-31T00:00:00Z", &clamped);
    ASSERT_TRUE(inside);
    EXPECT_FALSE(clamped);
    EXPECT_LT(*inside, *edge);
}

TEST(AuthFile, TimesOutOfRangeAreWrittenBackAsTheyWere) {
    Env env;
    fs::create_directories(env.dir / "cfg");
    std::ofstream(env.path()) << R"({"token_type":"Bearer","access_token":"a","refresh_token":"r",
        "access_expires_at":"9999-01-01T00:00:00Z","refresh_expires_at":"0001-01-01T00:00:00Z",
        "obtained_at":"1500-05-05T05:05:05Z"})";
    auto loaded = authfile::load_from(env.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->file.access_valid(0s));
    const auto text = authfile::to_text(loaded->file);
    for (const char* kept : {"\"9999-01-01T00:00:00Z\"", "\"0001-01-01T00:00:00Z\"", "\"1500-05-05T05:05:05Z\""})
        EXPECT_NE(text.find(kept), std::string::npos) << text;
}
