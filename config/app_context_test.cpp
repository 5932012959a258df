#include "app_context.hpp"

#include <gtest/gtest.h>

using namespace brevane_config;

TEST(AppContext, IdentityWindowAndPluginSettings) {
    auto ctx = build_app_context(UiFileTable(std::vector<EmbeddedFile>{{"index.html", "x"}}));
    EXPECT_EQ(ctx.package.name, "Brevane");
    EXPECT_EQ(ctx.package.version.text(), "0.10.0");
    EXPECT_EQ(ctx.package.version.minor, 10u);
    EXPECT_EQ(ctx.package.description.size(), 42u);
    EXPECT_EQ(ctx.config.identifier, "com.ravokin.brevane");
    const auto& w = ctx.main_window();
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(1200, 800, 1000, 700));
    EXPECT_TRUE(w.maximized);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.incognito);
    EXPECT_EQ(ctx.deep_link_schemes(), std::vector<std::string>{"brevane"});
    auto eps = ctx.update_endpoints();
    ASSERT_EQ(eps.size(), 2u);
    for (const auto& e : eps) {
        EXPECT_TRUE(e.starts_with("https://")) << e;
        EXPECT_TRUE(e.ends_with("/desktop/latest.json")) << e;
    }
    EXPECT_EQ(ctx.update_pubkey().size(), 152u);
    EXPECT_EQ(ctx.config.plugins["updater"]["windows"]["installMode"], "passive");
    EXPECT_EQ(ctx.default_icon_rgba.size(), 4096u);
    EXPECT_EQ(ctx.config.side_programs,
              (std::vector<std::string>{"binaries/brevane-mock-runner", "binaries/brevane-meter"}));
    ASSERT_NE(ctx.access, nullptr);
    EXPECT_EQ(ctx.ui_files.size(), 1u);
}

TEST(SemVer, ParsesAndRejects) {
    SemVer v;
    ASSERT_TRUE(parse_semver("1.2.3-beta.1+7", v));
    EXPECT_EQ(v.text(), "1.2.3-beta.1+7");
    for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "a.b.c", "1..3"})
        EXPECT_FALSE(parse_semver(bad, v)) << bad;
}
