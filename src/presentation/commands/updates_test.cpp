#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/updates/test_support/files.hpp"
#include "infrastructure/updates/test_support/scripted_server.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/test_support/fake_app.hpp"
#include "support/version/version.hpp"

namespace fs = std::filesystem;
using brevane_lib::infrastructure::updates::test_support::Reply;
using brevane_lib::infrastructure::updates::test_support::ScriptedServer;

namespace {

using brevane_lib::infrastructure::updates::test_support::b64;
using brevane_lib::infrastructure::updates::test_support::sh;
using brevane_lib::infrastructure::updates::test_support::slurp;
using brevane_lib::infrastructure::updates::test_support::spit;

// Holds the test server's answers while closed.
class Gate {
  public:
    void close() {
        std::lock_guard l(m_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard l(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
};

// The next version's number, so the check offers it whatever this build is.
std::string next_version() {
    std::string v = BREVANE_VERSION;
    auto dot = v.find('.');
    return std::to_string(std::stoi(v.substr(0, dot)) + 1) + ".0.0";
}

class UpdateCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = std::make_unique<brevane_test::FakeApp>(dir_.path() / "data");
        brevane_lib::lib::attach_areas(table_, app_.get(), {"updates"});
        const auto d = dir_.path();
        ASSERT_EQ(sh("minisign -G -W -p " + (d / "k.pub").string() + " -s " + (d / "k.key").string()), 0);
        version_ = next_version();
        // A real release package: the program and its VERSION file.
        fs::create_directories(d / "pkg");
        spit(d / "pkg" / "brevane", "#!/bin/sh\necho " + version_ + "\n");
        fs::permissions(d / "pkg" / "brevane", fs::perms::owner_all);
        spit(d / "pkg" / "VERSION", version_ + "\n");
        ASSERT_EQ(sh("tar -czf " + (d / "p.tar.gz").string() + " -C " + (d / "pkg").string() + " ."), 0);
        package_ = slurp(d / "p.tar.gz");
        ASSERT_EQ(sh("minisign -S -s " + (d / "k.key").string() + " -t 'version:" + version_ + "' -m " +
                     (d / "p.tar.gz").string()),
                  0);
        signature_ = b64(slurp(d / "p.tar.gz.minisig"));
        setenv("BREVANE_UPDATE_PUBKEY", b64(slurp(d / "k.pub")).c_str(), 1);
    }
    void TearDown() override {
        gate_.open();
        app_->join();
        unsetenv("BREVANE_UPDATE_URL");
        unsetenv("BREVANE_UPDATE_PUBKEY");
        unsetenv("BREVANE_INSTALLED_PROGRAM");
    }
    // Serves the release document and the package; the package answer waits a little, so
    // overlapping downloads would overlap at the server.
    std::unique_ptr<ScriptedServer> serve() {
        auto server = std::make_unique<ScriptedServer>([this](const std::string& req) -> Reply {
            gate_.wait();
            if (req.starts_with("GET /desktop/latest.json"))
                return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(document_.size()),
                        document_};
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return {"HTTP/1.1 200 OK\r\nETag: \"p\"\r\nContent-Length: " + std::to_string(package_.size()), package_};
        });
        document_ = R"({"version":")" + version_ + R"(","notes":"Faster.","pub_date":"2025-03-01T00:00:00Z",)" +
                    R"("platforms":{"linux-x86_64":{"url":")" + server->url("/r/brevane.tar.gz") +
                    R"(","signature":")" + signature_ + R"("}}})";
        setenv("BREVANE_UPDATE_URL", server->url("/desktop/latest.json").c_str(), 1);
        return server;
    }
    std::future<std::pair<bool, nlohmann::json>> start(const std::string& name, nlohmann::json args) {
        auto p = std::make_shared<std::promise<std::pair<bool, nlohmann::json>>>();
        auto f = p->get_future();
        brevane_lib::platform::Invocation inv;
        inv.cmd = name;
        inv.args = std::move(args);
        inv.app = app_.get();
        inv.respond = [p, this](bool ok, nlohmann::json v) {
            {
                std::lock_guard l(bodies_m_);
                bodies_.push_back(brevane_lib::platform::answer_body(ok, v));
            }
            // An answer sent as JSON text (keys in its own order) reads back as its value.
            if (auto text = brevane_lib::platform::answer_json_text(v)) v = nlohmann::json::parse(*text);
            p->set_value({ok, std::move(v)});
        };
        EXPECT_TRUE(brevane_lib::lib::invoke_dispatch(table_, inv));
        return f;
    }
    std::pair<bool, nlohmann::json> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto f = start(name, std::move(args));
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        return f.get();
    }
    fs::path package_path() const { return dir_.path() / "data" / "updates" / version_ / "brevane.tar.gz"; }

    // True when every task the commands handed to the workers has ended.
    bool workers_free() {
        auto joined = std::async(std::launch::async, [this] { app_->join(); });
        return joined.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    Gate gate_;
    brevane_lib::platform::test_support::TempDir dir_;
    std::unique_ptr<brevane_test::FakeApp> app_;
    brevane_lib::lib::CommandTable table_;
    std::string version_, package_, signature_, document_;
    std::mutex bodies_m_;
    std::vector<std::string> bodies_;  // every answer in its byte form
};

}  // namespace

TEST_F(UpdateCommands, OnlyAVersionFoundByACheckIsDownloadedOnceAndInstalledBesideTheRunningCopy) {
    auto server = serve();
    auto [ok, v] = call("update_download", {{"version", version_}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "no checked update matches this version");

    std::tie(ok, v) = call("update_check");
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(v, (nlohmann::json{{"version", version_}, {"notes", "Faster."}, {"date", "2025-03-01T00:00:00Z"}}));
    // The offer's members in their record's order.
    EXPECT_EQ(bodies_.back(), R"({"ok":true,"value":{"version":")" + version_ +
                                  R"(","notes":"Faster.","date":"2025-03-01T00:00:00Z"}})");

    std::tie(ok, v) = call("update_install", {{"version", version_}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "update payload missing: No such file or directory");

    // Two downloads of one version at once: the second joins the first.
    auto first = start("update_download", {{"version", version_}});
    auto second = start("update_download", {{"version", version_}});
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(first.get().first);
    EXPECT_TRUE(second.get().first);
    int package_requests = 0;
    for (const auto& r : server->requests()) package_requests += r.starts_with("GET /r/brevane.tar.gz");
    EXPECT_EQ(package_requests, 1);
    EXPECT_EQ(slurp(package_path()), package_);
    // The progress notices, as the shells send them: members in the event's order.
    const std::string done = R"({"event":"brevane://update-progress","payload":{"version":")" + version_ +
                             R"(","downloaded":)" + std::to_string(package_.size()) + R"(,"total":)" +
                             std::to_string(package_.size()) + R"(,"attempt":0,"retryInMs":null}})";
    EXPECT_NE(std::find(app_->event_messages.begin(), app_->event_messages.end(), done), app_->event_messages.end())
        << (app_->event_messages.empty() ? std::string("no events") : app_->event_messages.back());

    // Running outside an installed copy: refused, nothing changes.
    std::tie(ok, v) = call("update_install", {{"version", version_}});
    EXPECT_FALSE(ok);
    EXPECT_NE(v.get<std::string>().find("not an installed release"), std::string::npos) << v;

    // An installed copy: the new version is unpacked beside it and made current.
    auto root = dir_.path() / "opt";
    fs::create_directories(root / "versions" / BREVANE_VERSION);
    spit(root / "versions" / BREVANE_VERSION / "brevane", "old");
    fs::create_directory_symlink(fs::path("versions") / BREVANE_VERSION, root / "current");
    setenv("BREVANE_INSTALLED_PROGRAM", (root / "versions" / BREVANE_VERSION / "brevane").c_str(), 1);
    std::tie(ok, v) = call("update_install", {{"version", version_}});
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions") / version_);

    // A package changed on disk after the download is refused and left in place.
    auto changed = package_;
    changed[changed.size() / 2] ^= 1;
    spit(package_path(), changed);
    std::tie(ok, v) = call("update_install", {{"version", version_}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "update signature invalid");
    EXPECT_TRUE(fs::exists(package_path()));

    // Cleanup keeps the newer version's folder; a check that finds nothing clears the pending update.
    fs::create_directories(dir_.path() / "data" / "updates" / "0.0.1");
    std::tie(ok, v) = call("update_cleanup");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "updates" / "0.0.1"));
    EXPECT_TRUE(fs::exists(package_path()));
    document_ = R"({"version":"0.0.1","platforms":{}})";
    std::tie(ok, v) = call("update_check");
    ASSERT_TRUE(ok) << v;
    EXPECT_TRUE(v.is_null());
    std::tie(ok, v) = call("update_download", {{"version", version_}});
    EXPECT_EQ(v, "no checked update matches this version");
}

TEST_F(UpdateCommands, AFailedCheckKeepsTheEarlierOffer) {
    auto server = serve();
    ASSERT_TRUE(call("update_check").first);
    setenv("BREVANE_UPDATE_URL", "http://127.0.0.1:1/desktop/latest.json", 1);
    auto [ok, v] = call("update_check");
    EXPECT_FALSE(ok);
    EXPECT_NE(v.get<std::string>().find("could not fetch a valid release document"), std::string::npos) << v;
    std::tie(ok, v) = call("update_download", {{"version", version_}});
    EXPECT_TRUE(ok) << v;
}

// A packaged install is updated by its package manager: the check asks no
// endpoint and offers nothing, and an offer found before stays downloadable.
TEST_F(UpdateCommands, APackagedInstallIsOfferedNothingAndAsksNoEndpoint) {
    auto server = serve();
    ASSERT_TRUE(call("update_check").first);
    for (const char* marker : {"APPIMAGE", "FLATPAK_ID"}) {
        SCOPED_TRACE(marker);
        const auto asked = server->requests().size();
        setenv(marker, "1", 1);
        auto [ok, v] = call("update_check");
        unsetenv(marker);
        ASSERT_TRUE(ok) << v;
        EXPECT_TRUE(v.is_null()) << v;
        EXPECT_EQ(server->requests().size(), asked);
    }
    auto [ok, v] = call("update_download", {{"version", version_}});
    EXPECT_TRUE(ok) << v;
}

// Every page tab checks as it starts, and a slow or silent release endpoint
// can keep a check waiting for half a minute: checks and downloads asked for
// while one is under way share it, and none of them holds a worker that the
// other commands need meanwhile.
TEST_F(UpdateCommands, ChecksAndDownloadsAskedForTogetherRunOnceAndHoldNoWorker) {
    auto server = serve();
    const auto asked = [&](std::string_view what) {
        auto rs = server->requests();
        return std::count_if(rs.begin(), rs.end(),
                             [&](const std::string& r) { return r.find(what) != std::string::npos; });
    };
    struct Step {
        const char* name;
        nlohmann::json args;
        const char* request;
    };
    for (const auto& step : {Step{"update_check", nlohmann::json::object(), "GET /desktop/latest.json"},
                             Step{"update_download", {{"version", version_}}, "GET /r/brevane.tar.gz"}}) {
        SCOPED_TRACE(step.name);
        gate_.close();
        std::vector<std::future<std::pair<bool, nlohmann::json>>> pages;
        for (int i = 0; i < 5; ++i) pages.push_back(start(step.name, step.args));
        EXPECT_TRUE(workers_free()) << "a worker waits for the endpoint";
        gate_.open();
        for (auto& page : pages) {
            ASSERT_EQ(page.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            auto [ok, v] = page.get();
            EXPECT_TRUE(ok) << v;
            if (std::string_view(step.name) != "update_check") continue;
            ASSERT_TRUE(v.is_object()) << v;
            EXPECT_EQ(v["version"], version_) << v;
        }
        EXPECT_EQ(asked(step.request), 1);
    }
    EXPECT_TRUE(std::filesystem::exists(package_path()));
    // A check asked for after the last one ended asks the endpoint again.
    ASSERT_TRUE(call("update_check").first);
    EXPECT_EQ(asked("GET /desktop/latest.json"), 2);
}
