#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "infrastructure/updates/download.hpp"
#include "infrastructure/updates/install.hpp"
#include "infrastructure/updates/release.hpp"
#include "infrastructure/updates/signature.hpp"
#include "infrastructure/updates/test_support/files.hpp"
#include "infrastructure/updates/test_support/scripted_server.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace up = brevane_lib::infrastructure::updates;
using up::test_support::Reply;
using up::test_support::ScriptedServer;
namespace fs = std::filesystem;

namespace {

using brevane_lib::infrastructure::updates::test_support::b64;
using brevane_lib::infrastructure::updates::test_support::sh;
using brevane_lib::infrastructure::updates::test_support::slurp;
using brevane_lib::infrastructure::updates::test_support::spit;

// Key pairs and signatures made by the minisign program itself.
class Keys {
  public:
    Keys() {
        EXPECT_EQ(
            sh("minisign -G -W -p " + (dir_.path() / "a.pub").string() + " -s " + (dir_.path() / "a.key").string()), 0);
        EXPECT_EQ(
            sh("minisign -G -W -p " + (dir_.path() / "b.pub").string() + " -s " + (dir_.path() / "b.key").string()), 0);
    }
    std::string pub(const char* who = "a") const { return b64(slurp(dir_.path() / (std::string(who) + ".pub"))); }
    // Base64 of the signature file of `bytes`.
    std::string sign(const std::string& bytes, const std::string& trusted, bool legacy = false,
                     const char* who = "a") const {
        auto f = dir_.path() / "pkg";
        spit(f, bytes);
        fs::remove(dir_.path() / "pkg.minisig");
        EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                     (dir_.path() / (std::string(who) + ".key")).string() + " -t '" + trusted + "' -m " + f.string()),
                  0);
        return b64(slurp(dir_.path() / "pkg.minisig"));
    }

  private:
    brevane_lib::platform::test_support::TempDir dir_;
};

const Keys& keys() {
    static Keys k;
    return k;
}

}  // namespace

TEST(UpdateSignature, AcceptsOnlyTheSignedPackageOfTheNamedVersion) {
    const std::string pkg = "package bytes \x01\x02\x03";
    const auto& k = keys();
    const std::string good = k.sign(pkg, "version:0.11.0 file:brevane.tar.gz");
    // A trusted comment changed after signing: the global signature no longer holds.
    auto sig_text = *up::decode_base64_text(good);
    auto at = sig_text.find("\ntrusted comment: ") + 18;
    std::string tampered = sig_text;
    tampered.insert(at, "x");
    std::string changed = pkg;
    changed[3] ^= 1;
    struct Case {
        const char* name;
        std::string package, signature, key, version;
        std::string error;  // empty: accepted; else the error's start
    } cases[] = {
        {"prehashed", pkg, good, k.pub(), "0.11.0", ""},
        {"legacy", pkg, k.sign(pkg, "version:0.11.0", true), k.pub(), "0.11.0", ""},
        {"changed byte", changed, good, k.pub(), "0.11.0", "update signature invalid"},
        {"other key", pkg, good, k.pub("b"), "0.11.0", "update signature invalid"},
        {"signed by other key", pkg, k.sign(pkg, "version:0.11.0", false, "b"), k.pub(), "0.11.0",
         "update signature invalid"},
        {"bad global signature", pkg, b64(tampered), k.pub(), "0.11.0", "update signature invalid"},
        {"older version's signature", pkg, k.sign(pkg, "version:0.10.5"), k.pub(), "0.11.0",
         "update signature invalid: the signature is not for version 0.11.0"},
        {"version only as prefix", pkg, k.sign(pkg, "version:0.11.0-rc.1"), k.pub(), "0.11.0",
         "update signature invalid"},
        {"no version at all", pkg, k.sign(pkg, "timestamp:1 file:pkg"), k.pub(), "0.11.0", "update signature invalid"},
        {"signature not Base64", pkg, "%%%not base64", k.pub(), "0.11.0", "invalid Base64"},
        {"signature not minisign", pkg, b64("hello\nworld\n"), k.pub(), "0.11.0", "not a minisign signature"},
        {"key missing", pkg, good, "", "0.11.0", "the updater public key is missing"},
    };
    for (const auto& c : cases) {
        auto r = up::verify_update_signature(c.package, c.signature, c.key, c.version);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
        }
    }
}

TEST(UpdateRelease, ReadsTheDocumentAndOffersOnlyNewerVersions) {
    auto doc = [](const std::string& version, const std::string& extra) {
        return R"({"version":")" + version + "\"" + extra +
               R"(,"platforms":{"linux-x86_64":{"url":"http://127.0.0.1/p/brevane-0.11.0.tar.gz","signature":"c2ln"}}})";
    };
    auto r = up::parse_release_document(doc("0.11.0", ""), "0.10.0");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->version, "0.11.0");
    EXPECT_FALSE((*r)->notes);
    EXPECT_FALSE((*r)->date);
    r = up::parse_release_document(doc("0.11.0", R"(,"notes":"n","pub_date":"2025-03-01T00:00:00.000+00:00")"),
                                   "0.10.0");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(*(*r)->date, "2025-03-01T00:00:00Z");
    EXPECT_EQ(*(*r)->notes, "n");
    for (const char* older : {"0.10.0", "0.9.9", "0.10.0-beta.1"}) {
        r = up::parse_release_document(doc(older, ""), "0.10.0");
        ASSERT_TRUE(r) << older;
        EXPECT_FALSE(*r) << older;
    }
    EXPECT_FALSE(up::parse_release_document(R"({"version":"0.11.0","platforms":{"windows-x86_64":{}}})", "0.10.0"));
    EXPECT_FALSE(up::parse_release_document("not json", "0.10.0"));

    EXPECT_EQ(*up::normalise_rfc3339("2025-03-01T09:30:00.250+02:00"), "2025-03-01T09:30:00.25+02:00");
    EXPECT_FALSE(up::normalise_rfc3339("2025-13-01T09:30:00Z"));

    struct {
        const char* url;
        const char* name;
    } names[] = {{"https://h/releases/", "update.bin"},
                 {"https://h/releases/setup-0.11.0.msi", "setup-0.11.0.msi"},
                 {"https://h/r/brevane%200.11.tar.gz?x=1", "brevane%200.11.tar.gz"},
                 {"https://h", "update.bin"},
                 {"https://h/r/..", "update.bin"}};
    for (const auto& n : names) EXPECT_EQ(up::update_file_name(n.url), n.name) << n.url;
}

TEST(UpdateCleanup, DeletesFoldersOfVersionsNotAboveTheRunningOne) {
    brevane_lib::platform::test_support::TempDir dir;
    for (const char* n : {"0.9.5", "0.10.0", "0.11.0", "0.10.0-beta.1", "temp"}) fs::create_directories(dir.path() / n);
    up::cleanup_versions(dir.path(), "0.10.0");
    for (const char* gone : {"0.9.5", "0.10.0", "0.10.0-beta.1"}) EXPECT_FALSE(fs::exists(dir.path() / gone)) << gone;
    for (const char* kept : {"0.11.0", "temp"}) EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
    up::cleanup_versions(dir.path() / "missing", "0.10.0");  // no folder: nothing to do, no failure
}

// ---- download and resume against a real loopback server ----

namespace {

std::string body_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::string header_value(const std::string& req, const std::string& name) {
    auto at = req.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return req.substr(at, req.find("\r\n", at) - at);
}

struct Download {
    brevane_lib::platform::test_support::TempDir dir;
    up::UpdateRecord record;
    std::vector<nlohmann::json> events;
    std::vector<std::uint64_t> waits;
    up::DownloadHooks hooks;
    explicit Download(const std::string& url) {
        record.version = "0.11.0";
        record.current_version = "0.10.0";
        record.download_url = url;
        hooks.progress = [this](const nlohmann::json& e) { events.push_back(e); };
        hooks.sleep = [this](std::uint64_t ms) { waits.push_back(ms); };
    }
    fs::path file(const std::string& suffix = "") const { return dir.path() / ("brevane.tar.gz" + suffix); }
    std::expected<void, std::string> run() { return up::download_package(record, dir.path(), hooks); }
    std::vector<nlohmann::json> retries() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events)
            if (e["attempt"] != 0) out.push_back(e);
        return out;
    }
};

}  // namespace

TEST(UpdateDownload, ResumesAfterACutConnectionWithRangeAndIfRange) {
    const std::string body = body_of(5000);
    int n = 0;
    ScriptedServer server([&](const std::string&) -> Reply {
        if (n++ == 0) return {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 5000", body, 1000};
        return {
            "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes 1000-4999/5000\r\n"
            "Content-Length: 4000",
            body.substr(1000)};
    });
    Download d(server.url("/r/brevane.tar.gz"));
    ASSERT_TRUE(d.run()) << d.events.size();
    EXPECT_EQ(slurp(d.file()), body);
    EXPECT_FALSE(fs::exists(d.file(".part")));
    EXPECT_FALSE(fs::exists(d.file(".part.json")));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(header_value(reqs[0], "Range"), "");
    EXPECT_EQ(header_value(reqs[0], "User-Agent"), "Brevane/0.10.0 (updater)");
    EXPECT_EQ(header_value(reqs[1], "Range"), "bytes=1000-");
    EXPECT_EQ(header_value(reqs[1], "If-Range"), "\"v1\"");
    auto retries = d.retries();
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0]["downloaded"], 1000);
    EXPECT_EQ(retries[0]["total"], 5000);
    EXPECT_EQ(retries[0]["attempt"], 1);
    EXPECT_GE(retries[0]["retryInMs"].get<std::uint64_t>(), 1000u);
    EXPECT_LT(retries[0]["retryInMs"].get<std::uint64_t>(), 1500u);
    EXPECT_EQ(d.events.back()["downloaded"], 5000);
    EXPECT_EQ(d.events.back()["total"], 5000);
    EXPECT_EQ(d.events.back()["attempt"], 0);
}

TEST(UpdateDownload, RefusedRangesStartOverWithoutWaitingAndABoundStopsThem) {
    const std::string body = body_of(300);
    struct Case {
        const char* name;
        Reply refusal;
    } cases[] = {
        {"416", {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0", ""}},
        {"206 at another offset",
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-299/300\r\nContent-Length: 293", body.substr(7)}},
        {"206 without Content-Range", {"HTTP/1.1 206 Partial Content\r\nContent-Length: 3", "abc"}},
    };
    for (const auto& c : cases) {
        // Refused once: the partial file and record go and a plain request follows at once.
        int n = 0;
        ScriptedServer once([&](const std::string&) -> Reply {
            if (n++ == 0) return c.refusal;
            return {"HTTP/1.1 200 OK\r\nContent-Length: 300", body};
        });
        Download d(once.url("/brevane.tar.gz"));
        spit(d.file(".part"), "stale");
        up::write_part_meta(d.file(".part.json"), d.record.download_url, "\"old\"", 300);
        ASSERT_TRUE(d.run()) << c.name;
        EXPECT_EQ(slurp(d.file()), body) << c.name;
        auto reqs = once.requests();
        ASSERT_EQ(reqs.size(), 2u) << c.name;
        EXPECT_EQ(header_value(reqs[1], "Range"), "") << c.name;
        EXPECT_TRUE(d.retries().empty()) << c.name;
        EXPECT_TRUE(d.waits.empty()) << c.name;

        // Refused every time, even without a range: bounded, with a clear failure.
        ScriptedServer always([&](const std::string&) { return c.refusal; });
        Download e(always.url("/brevane.tar.gz"));
        auto r = e.run();
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find("refused the requested range"), std::string::npos) << r.error();
        EXPECT_EQ(always.requests().size(), up::kMaxStartOvers + 1) << c.name;
    }
}

TEST(UpdateDownload, FinalFailuresRetriesAndChangedSources) {
    const std::string body = body_of(2000);
    {  // 404: one request, named status, nothing retried
        ScriptedServer server([](const std::string&) -> Reply {
            return {"HTTP/1.1 404 Not Found\r\nContent-Length: 2", "no"};
        });
        Download d(server.url("/brevane.tar.gz"));
        auto r = d.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "download request failed with status 404 Not Found");
        EXPECT_EQ(server.requests().size(), 1u);
    }
    {  // ten cut connections: nine waits on the growing table, then the named failure; the partial file stays
        ScriptedServer server([&](const std::string&) -> Reply {
            return {"HTTP/1.1 200 OK\r\nContent-Length: 2000", body, 10};
        });
        Download d(server.url("/brevane.tar.gz"));
        auto r = d.run();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("update download failed after 10 attempts: ")) << r.error();
        EXPECT_EQ(server.requests().size(), 10u);
        const std::uint64_t base[] = {1, 2, 4, 8, 15, 30, 30, 30, 30};
        ASSERT_EQ(d.waits.size(), 9u);
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_GE(d.waits[i], base[i] * 1000) << i;
            EXPECT_LT(d.waits[i], base[i] * 1000 + 500) << i;
            EXPECT_EQ(d.retries()[i]["attempt"], i + 1);
        }
        EXPECT_TRUE(fs::exists(d.file(".part")));
        EXPECT_TRUE(fs::exists(d.file(".part.json")));
    }
    {  // a record of another URL: both files go before the request; a 200 to a resumed request starts from zero
        ScriptedServer server([&](const std::string&) -> Reply { return {"HTTP/1.1 200 OK\r\nETag: \"n\"", body}; });
        Download d(server.url("/brevane.tar.gz"));
        spit(d.file(".part"), "xxxx");
        up::write_part_meta(d.file(".part.json"), "http://127.0.0.1:1/elsewhere", "\"o\"", 2000);
        ASSERT_TRUE(d.run());
        EXPECT_EQ(header_value(server.requests()[0], "Range"), "");
        EXPECT_EQ(slurp(d.file()), body);
        EXPECT_TRUE(d.events.back()["total"].is_null());

        Download e(server.url("/brevane.tar.gz"));
        spit(e.file(".part"), "xxxx");
        up::write_part_meta(e.file(".part.json"), e.record.download_url, "\"o\"", 2000);
        ASSERT_TRUE(e.run());
        EXPECT_EQ(header_value(server.requests()[1], "Range"), "bytes=4-");
        EXPECT_EQ(slurp(e.file()), body);
    }
    {  // a package whose check fails is deleted; the next call downloads it again
        ScriptedServer server([&](const std::string&) -> Reply {
            return {"HTTP/1.1 200 OK\r\nContent-Length: 2000", body};
        });
        Download d(server.url("/brevane.tar.gz"));
        d.hooks.verify = [](const std::string&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("update signature invalid"));
        };
        auto r = d.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "update signature invalid");
        EXPECT_FALSE(fs::exists(d.file()));
        d.hooks.verify = nullptr;
        ASSERT_TRUE(d.run());
        EXPECT_EQ(server.requests().size(), 2u);
        ASSERT_TRUE(d.run());  // already present: nothing sent
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

TEST(UpdateContentRange, ReadsStartAndTotal) {
    EXPECT_EQ(up::parse_content_range_start("bytes 1000-4999/5000"), 1000u);
    EXPECT_EQ(up::parse_content_range_start("bytes +7-9/10"), 7u);
    EXPECT_FALSE(up::parse_content_range_start("bytes -"));
    EXPECT_FALSE(up::parse_content_range_start("items 1-2/3"));
    EXPECT_EQ(up::parse_content_range_total("bytes 1000-4999/5000"), 5000u);
    EXPECT_FALSE(up::parse_content_range_total("bytes 0-1/*"));
}

// ---- install beside the running copy ----

namespace {

// An installed copy at root: versions/0.10.0 with current pointing at it.
fs::path make_installed(const fs::path& root) {
    fs::create_directories(root / "versions" / "0.10.0");
    spit(root / "versions" / "0.10.0" / "brevane", "#!/bin/sh\necho old\n");
    fs::permissions(root / "versions" / "0.10.0" / "brevane", fs::perms::owner_all);
    fs::create_directory_symlink("versions/0.10.0", root / "current");
    return root / "current" / "brevane";
}

std::string make_package(const fs::path& work, const std::string& version, bool with_program = true) {
    auto src = work / ("src-" + version);
    fs::create_directories(src);
    if (with_program) {
        spit(src / "brevane", "#!/bin/sh\necho " + version + "\n");
        fs::permissions(src / "brevane", fs::perms::owner_all);
    }
    spit(src / "VERSION", version + "\n");
    auto out = work / ("p-" + version + ".tar.gz");
    EXPECT_EQ(sh("tar -czf " + out.string() + " -C " + src.string() + " ."), 0);
    return slurp(out);
}

}  // namespace

TEST(UpdateInstall, SwitchesCurrentOnlyToACheckedPackage) {
    brevane_lib::platform::test_support::TempDir dir;
    auto root = dir.path() / "brevane";
    auto exe = make_installed(root);
    auto layout = up::install_layout_of(exe);
    ASSERT_TRUE(layout) << layout.error();

    struct Bad {
        const char* name;
        std::string bytes;
        const char* error;
    } bad[] = {
        {"not an archive", "garbage", "not a readable .tar.gz"},
        {"no program", make_package(dir.path(), "0.11.0", false), "holds no executable brevane"},
        {"other version inside", make_package(dir.path(), "0.10.9"), "not version 0.11.0"},
    };
    for (const auto& b : bad) {
        auto r = up::install_package(b.bytes, *layout, "0.11.0");
        ASSERT_FALSE(r) << b.name;
        EXPECT_NE(r.error().find(b.error), std::string::npos) << b.name << ": " << r.error();
        EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.10.0")) << b.name;
        EXPECT_FALSE(fs::exists(root / "versions" / "0.11.0")) << b.name;
        EXPECT_EQ(slurp(root / "versions" / "0.10.0" / "brevane"), "#!/bin/sh\necho old\n");
    }

    auto r = up::install_package(make_package(dir.path(), "0.11.0"), *layout, "0.11.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, root / "current" / "brevane");
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.11.0"));
    EXPECT_EQ(slurp(*r), "#!/bin/sh\necho 0.11.0\n");
    EXPECT_TRUE(fs::exists(root / "versions" / "0.10.0" / "brevane"));  // the old copy stays until cleanup

    auto loose = dir.path() / "loose";
    fs::create_directories(loose);
    auto not_installed = up::install_layout_of(loose / "brevane");
    ASSERT_FALSE(not_installed);
    EXPECT_NE(not_installed.error().find("not an installed release"), std::string::npos);
}
