#include "ui_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

namespace {

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t n = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &n,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(n);
    return out;
}

}  // namespace

// Files stored compressed answer their own bytes, or their stored Brotli form
// when the caller takes it; a stored form that does not decompress to the
// file's size fails instead of answering broken bytes.
TEST(ResolveUiFile, BrotliStoredFiles) {
    const std::string page = "<!doctype html>" + std::string(5000, 'p');
    const std::string page_br = brotli(page), script_br = brotli("console.log(1)");
    const std::string broken = script_br.substr(0, script_br.size() / 2);  // cut short
    UiFileTable t(std::vector<EmbeddedFile>{{"index.html", page_br, true, page.size()},
                                            {"a.js", script_br, true, 14},
                                            {"short.js", script_br, true, 20},
                                            {"broken.js", broken, true, 14},
                                            {"plain.js", "plain()"}});
    auto r = resolve_ui_file(t, "/");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->data, page);
    EXPECT_TRUE(r->brotli.empty());
    r = resolve_ui_file(t, "/a.js", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->brotli, script_br);
    EXPECT_TRUE(r->data.empty());
    EXPECT_EQ(resolve_ui_file(t, "/a.js")->data, "console.log(1)");
    EXPECT_EQ(resolve_ui_file(t, "/missing-route", true)->brotli, page_br);
    // A file stored as it is stays so.
    r = resolve_ui_file(t, "/plain.js", true);
    EXPECT_EQ(r->data, "plain()");
    EXPECT_TRUE(r->brotli.empty());
    for (const char* bad : {"/short.js", "/broken.js"}) {
        auto b = resolve_ui_file(t, bad);
        ASSERT_FALSE(b) << bad;
        EXPECT_EQ(b.error(), "embedded file cannot be decompressed: " + std::string(bad + 1));
    }
}

// The table built into the program: every file is stored compressed and
// decompresses to its recorded size.
TEST(ResolveUiFile, TheEmbeddedTableIsStoredCompressed) {
    std::size_t n = 0;
    const EmbeddedFile* files = embedded_ui_files(n);
    ASSERT_GT(n, 0u);
    if (n == 1 && !files[0].brotli) GTEST_SKIP() << "the web UI was not built";
    std::size_t stored = 0, own = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(files[i].brotli) << files[i].path;
        auto bytes = file_bytes(files[i]);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes->size(), files[i].size) << files[i].path;
        stored += files[i].data.size();
        own += bytes->size();
    }
    EXPECT_LT(stored, own);
}
