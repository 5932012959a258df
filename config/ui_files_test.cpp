#include "ui_files.hpp"

#include <gtest/gtest.h>

using namespace brevane_config;

namespace {
UiFileTable fixture() {
    return UiFileTable(std::vector<EmbeddedFile>{
        {"index.html", "<!doctype html>page"},
        {"logo.svg", "<svg/>"},
        {"assets/index-ut0Zv2pf.js", "js"},
        {"assets/index-BcOSiSFm.css", "css"},
        {"assets/inter-latin.woff2", "font"},
        {"docs.html", "docs page"},
        {"guide/index.html", "guide page"},
        {"a b.js", "spaced"},
    });
}
}  // namespace

TEST(ResolveUiFile, PathsFallbacksAndContentTypes) {
    auto t = fixture();
    struct Case {
        const char* path;
        const char* data;
        const char* type;
    };
    const Case cases[] = {
        {"/", "<!doctype html>page", "text/html"},
        {"", "<!doctype html>page", "text/html"},
        {"/index.html", "<!doctype html>page", "text/html"},
        {"/logo.svg", "<svg/>", "image/svg+xml"},
        {"/assets/index-ut0Zv2pf.js", "js", "text/javascript"},
        {"/assets/index-BcOSiSFm.css", "css", "text/css"},
        {"/assets/index-BcOSiSFm.css/", "css", "text/css"},  // one trailing "/" dropped
        {"/assets/inter-latin.woff2", "font", "font/woff2"},
        {"/docs", "docs page", "text/html"},    // path + ".html"
        {"/guide", "guide page", "text/html"},  // path + "/index.html"
        {"/guide/", "guide page", "text/html"},
        {"/a%20b.js", "spaced", "text/javascript"},                 // percent-decoded
        {"/workspace/123", "<!doctype html>page", "text/html"},     // unknown: the page
        {"/missing.js", "<!doctype html>page", "text/javascript"},  // type follows the requested path
        {"/missing.woff2", "<!doctype html>page", "text/html"},
        {"/../../etc/passwd", "<!doctype html>page", "text/html"},  // no file outside the table exists
        {"/%2e%2e/%2e%2e/etc/passwd", "<!doctype html>page", "text/html"},
        {"//index.html", "<!doctype html>page", "text/html"},
        {"/%zz", "<!doctype html>page", "text/html"},  // bad escape kept as is
    };
    for (const auto& c : cases) {
        auto r = resolve_ui_file(t, c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->data, c.data) << c.path;
        EXPECT_EQ(r->content_type, c.type) << c.path;
    }
}

TEST(ResolveUiFile, FailsWithoutThePage) {
    UiFileTable t(std::vector<EmbeddedFile>{{"logo.svg", "<svg/>"}});
    EXPECT_TRUE(resolve_ui_file(t, "/logo.svg"));
    auto r = resolve_ui_file(t, "/nothing");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("nothing"), std::string::npos);
}

TEST(ResolveUiFile, EmbeddedTableAlwaysHasThePage) {
    auto t = UiFileTable::embedded();
    auto r = resolve_ui_file(t, "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content_type, "text/html");
    EXPECT_NE(r->data.find("<"), std::string_view::npos);
}
