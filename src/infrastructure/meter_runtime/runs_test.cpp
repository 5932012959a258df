// Runs of the real brevane-meter against a local nginx, and of small stand-in
// programs where a test needs the child to do one exact thing.
#include "infrastructure/meter_runtime/runs.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>

#include <gtest/gtest.h>

#include "../../../meter/test_support/nginx.hpp"
#include "infrastructure/meter_runtime/plan_secrets.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "presentation/commands/test_support/fixed_server.hpp"

namespace brevane_lib::infrastructure::meter_runtime {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;
using brevane_meter::meter_testing::Nginx;

const fs::path kMeterDir = fs::path(BREVANE_BINARY_DIR) / "bin";

// The events of every run, as the page would get them.
class Recorder {
  public:
    RunSetting setting(const fs::path& data, std::optional<fs::path> exe) {
        RunSetting s;
        s.app_data_dir = data;
        s.exe_dir = std::move(exe);
        s.emit = [this](const Ordered& e) {
            std::lock_guard l(m_);
            events_.push_back(e);
            cv_.notify_all();
        };
        s.log = [this](const std::string& line) {
            std::lock_guard l(m_);
            log_.push_back(line);
        };
        return s;
    }
    // Waits for the run's "exit" and answers every event of the run.
    std::vector<Ordered> until_exit(const std::string& run_id) {
        return until(run_id, [](const Ordered& e) { return e["ev"] == "exit"; });
    }
    template <class Pred>
    std::vector<Ordered> until(const std::string& run_id, Pred pred) {
        std::unique_lock l(m_);
        auto of_run = [&] {
            std::vector<Ordered> out;
            for (const auto& e : events_)
                if (e["runId"] == run_id) out.push_back(e);
            return out;
        };
        // The deadline only ends a test that would otherwise hang.
        cv_.wait_for(l, std::chrono::seconds(60), [&] {
            for (const auto& e : of_run())
                if (pred(e)) return true;
            return false;
        });
        return of_run();
    }
    std::vector<std::string> log() {
        std::lock_guard l(m_);
        return log_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Ordered> events_;
    std::vector<std::string> log_;
};

std::vector<Ordered> with_ev(const std::vector<Ordered>& events, const std::string& ev) {
    std::vector<Ordered> out;
    for (const auto& e : events)
        if (e["ev"] == ev) out.push_back(e);
    return out;
}

// A stand-in program beside the executable, written as a shell script.
void script(const fs::path& dir, const std::string& body) {
    fs::create_directories(dir);
    const fs::path p = dir / "brevane-meter";
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

LoadTestConfig simple(const std::string& url) {
    LoadTestConfig c;
    c.url = url;
    c.out_path = "/tmp/brevane-load-test-1.html";
    return c;
}

class LoadTestRunsTest : public ::testing::Test {
  protected:
    platform::test_support::TempDir dir_;
    fs::path data_ = dir_.path() / "data";
    std::shared_ptr<LoadTestRuns> runs_ = std::make_shared<LoadTestRuns>();
    Recorder rec_;

    StartedRun start(const LoadTestConfig& c, std::optional<fs::path> exe = kMeterDir,
                     std::optional<std::string> server = std::nullopt) {
        auto r = start_load_test_run(runs_, rec_.setting(data_, std::move(exe)), c, std::string("test-token"), server);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : StartedRun{};
    }
};

TEST_F(LoadTestRunsTest, SimpleRunForwardsTheMetersEventsAndFinishes) {
    Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    auto c = simple(ng.url("/"));
    c.requests = 200;
    c.users = 2;
    auto run = start(c);
    auto events = rec_.until_exit(run.run_id);

    ASSERT_EQ(with_ev(events, "start").size(), 1u);
    auto summary = with_ev(events, "summary");
    ASSERT_EQ(summary.size(), 1u) << Ordered(events).dump();
    EXPECT_FALSE(summary[0]["payload"].contains("ev"));
    EXPECT_EQ(summary[0]["payload"]["snapshot"]["total"], 200);
    // The report lies in the run's own folder under the page's file name.
    const fs::path report = summary[0]["payload"]["report"].get<std::string>();
    EXPECT_EQ(report, run.report_path);
    EXPECT_EQ(report.parent_path(), data_ / "load-tests" / run.run_id);
    EXPECT_EQ(report.filename(), "brevane-load-test-1.html");
    EXPECT_TRUE(fs::is_regular_file(report));
    EXPECT_TRUE(report_to_open(data_, report.string()));

    EXPECT_EQ(with_ev(events, "exit").back()["payload"], Ordered::parse(R"({"status":"finished","message":null})"));
    EXPECT_EQ(load_test_status(*runs_, run.run_id), (LoadTestStatus{"finished", std::nullopt}));
    EXPECT_EQ(ng.logged_requests(), 200);
    // Which program ran is in the log.
    auto log = rec_.log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find((kMeterDir / "brevane-meter").string() + " (beside the program)"), std::string::npos);
}

TEST_F(LoadTestRunsTest, PlanFileIsPrivateWhileTheRunLastsAndGoneAfter) {
    Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    LoadTestConfig c = simple("");
    c.plan_json = R"({"planVersion":1,"name":"p","defaults":{},"maxRequests":50,"variables":{"t":"secret"},)"
                  R"("groups":[{"name":"g","load":{"kind":"load","users":1},"steps":[{"type":"http","http":{"url":")" +
                  ng.url("/") + R"("}}]}]})";
    auto run = start(c);
    const fs::path plan = data_ / "load-tests" / run.run_id / "plan.meter.json";
    // Seen while the run is still starting: the meter has not ended yet, as
    // its "start" event comes after it read the plan.
    struct stat st {};
    const bool seen = ::stat(plan.c_str(), &st) == 0;
    auto events = rec_.until_exit(run.run_id);
    if (seen) EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(with_ev(events, "exit").back()["payload"]["status"], "finished") << Ordered(events).dump();
    EXPECT_FALSE(fs::exists(plan));
    EXPECT_EQ(ng.logged_requests(), 50);
}

TEST_F(LoadTestRunsTest, SecretsReachTheMeterButNotThePlanFile) {
    Nginx ng(R"(    location /s {
      if ($http_x_token != "topsecret") { return 403; }
      if ($http_authorization != "Bearer t0k3n") { return 401; }
      return 200 "ok\n";
    }
)");
    BREVANE_REQUIRE_NGINX(ng);
    const std::string plan =
        R"({"planVersion":1,"name":"p","defaults":{},"maxRequests":20,"variables":{"tok":"topsecret","open":"x"},)"
        R"("secrets":["tok"],"groups":[{"name":"g","load":{"kind":"load","users":1},"steps":[{"type":"http","http":{)"
        R"("url":")" +
        ng.url("/s") +
        R"(","headers":[{"name":"X-Token","value":"{{tok}}"}],)"
        R"("auth":{"type":"bearer","token":"t0k3n"}}}]}],"thresholds":[{"expr":"error_rate<1%"}]})";
    const auto split = split_plan_secrets(plan);
    EXPECT_EQ(split.file_text.find("topsecret"), std::string::npos);
    EXPECT_EQ(split.file_text.find("t0k3n"), std::string::npos);
    EXPECT_NE(split.file_text.find(R"("open":"x")"), std::string::npos);
    EXPECT_EQ(split.secrets.size(), 2u);

    LoadTestConfig c = simple("");
    c.plan_json = plan;
    auto run = start(c);
    auto events = rec_.until_exit(run.run_id);
    auto summary = with_ev(events, "summary");
    ASSERT_EQ(summary.size(), 1u) << Ordered(events).dump();
    EXPECT_EQ(summary[0]["payload"]["snapshot"]["status"], Ordered::parse(R"({"200":20})"));
    EXPECT_NE(summary[0]["payload"]["verdict"]["summary"].get<std::string>().find("thresholds passed"),
              std::string::npos);
    // Not a plan: the text goes to the file as it is.
    EXPECT_EQ(split_plan_secrets("[1").file_text, "[1");
}

TEST_F(LoadTestRunsTest, ExitCodesBecomeTheirStatus) {
    // A public target refused by the team server: exit code 4 before any load.
    const std::string answer =
        R"({"host":"load.example","verified":false,"exempt":false,"instructions":{"dnsTxt":{"name":"a","value":"b"}}})";
    presentation::commands::test_support::FixedServer team(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
        "\r\nConnection: close\r\n\r\n" + answer);
    auto c = simple("http://load.example/");
    c.verify = true;
    c.plan_json.reset();
    auto run = start(c, kMeterDir, team.url());
    auto events = rec_.until_exit(run.run_id);
    auto refused = with_ev(events, "not_verified");
    ASSERT_EQ(refused.size(), 1u) << Ordered(events).dump();
    EXPECT_EQ(refused[0]["payload"]["instructions"]["dnsTxt"]["name"], "a");
    EXPECT_EQ(load_test_status(*runs_, run.run_id),
              (LoadTestStatus{"not_verified", "target is not a verified domain/IP"}));
    EXPECT_FALSE(fs::exists(data_ / "load-tests" / run.run_id));

    // A plan that does not read: the meter's own failure, exit code 1.
    LoadTestConfig bad = simple("");
    bad.plan_json = "";
    auto failed = start(bad);
    auto fe = rec_.until_exit(failed.run_id);
    EXPECT_FALSE(with_ev(fe, "error").empty());
    EXPECT_EQ(load_test_status(*runs_, failed.run_id), (LoadTestStatus{"failed", "exited with exit code: 1"}));
    EXPECT_FALSE(fs::exists(data_ / "load-tests" / failed.run_id));
}

TEST_F(LoadTestRunsTest, StopKillsTheRunWhichThenAnswersUnknown) {
    Nginx ng;
    BREVANE_REQUIRE_NGINX(ng);
    auto c = simple(ng.url("/"));
    c.duration_secs = 600;
    c.rate = 50;
    auto run = start(c);
    rec_.until(run.run_id, [](const Ordered& e) { return e["ev"] == "tick"; });
    stop_load_test_run(*runs_, run.run_id);
    stop_load_test_run(*runs_, run.run_id);
    stop_load_test_run(*runs_, "never-started");
    auto events = rec_.until_exit(run.run_id);
    EXPECT_EQ(with_ev(events, "exit").back()["payload"],
              Ordered::parse(R"j({"status":"failed","message":"exited with signal: 9 (SIGKILL)"})j"));
    EXPECT_EQ(load_test_status(*runs_, run.run_id).status, "unknown");
    // Killed before it could write one: no report, so no folder is left.
    EXPECT_FALSE(fs::exists(data_ / "load-tests" / run.run_id));
}

TEST_F(LoadTestRunsTest, TheExitCleanupEndsEveryLiveRunAsFailed) {
    const fs::path exe = dir_.path() / "exe";
    // A program that runs until it is killed.
    script(exe, "printf '{\"ev\":\"start\"}\\n'\nexec sleep 600\n");
    auto a = start(simple("http://127.0.0.1:1/"), exe);
    auto b = start(simple("http://127.0.0.1:1/"), exe);
    rec_.until(a.run_id, [](const Ordered& e) { return e["ev"] == "start"; });
    rec_.until(b.run_id, [](const Ordered& e) { return e["ev"] == "start"; });
    kill_load_test_children(*runs_);
    for (const auto& run : {a, b}) {
        rec_.until_exit(run.run_id);
        EXPECT_EQ(load_test_status(*runs_, run.run_id), (LoadTestStatus{"failed", "exited with signal: 9 (SIGKILL)"}));
    }
}

TEST_F(LoadTestRunsTest, OutputLinesAreForwardedOneEventEach) {
    const fs::path exe = dir_.path() / "exe";
    const std::string big(20000, 'x');
    script(exe,
           "printf '\\n   \\nnot json\\n[1]\\n{\"ev\":5}\\n{\"a\":1}\\n{\"ev\":\"only\"}\\r\\n'\n"
           "printf '{\"ev\":\"big\",\"b\":\"" +
               big +
               "\"}\\n'\n"
               "printf '\\n' >&2\nprintf 'note\\n' >&2\n"
               "printf '\\377\\n{\"ev\":\"after\"}\\n'\n"
               "printf 'still\\n' >&2\nexit 3\n");
    auto run = start(simple("http://127.0.0.1:1/"), exe);
    // "exit" comes after the last line of both streams.
    auto events = rec_.until_exit(run.run_id);
    ASSERT_EQ(events.back()["ev"], "exit");
    std::vector<std::string> evs;
    for (const auto& e : events)
        if (e["ev"] != "stderr" && e["ev"] != "exit") evs.push_back(e["ev"]);
    EXPECT_EQ(evs, (std::vector<std::string>{"only", "big"}));
    EXPECT_EQ(with_ev(events, "only")[0]["payload"], Ordered::object());
    EXPECT_EQ(with_ev(events, "big")[0]["payload"]["b"].get<std::string>().size(), 20000u);
    auto err = with_ev(events, "stderr");
    ASSERT_EQ(err.size(), 3u);
    EXPECT_EQ(err[0]["payload"]["line"], "");
    EXPECT_EQ(load_test_status(*runs_, run.run_id), (LoadTestStatus{"failed", "exited with exit code: 3"}));
}

TEST_F(LoadTestRunsTest, ARunEndedBySignalSaysWhichAndTheEnvironmentCarriesTheAccount) {
    const fs::path exe = dir_.path() / "exe";
    script(exe,
           "printf '{\"ev\":\"env\",\"token\":\"%s\",\"server\":\"%s\",\"args\":\"%s\"}\\n' "
           "\"$BREVANE_ACCESS_TOKEN\" \"${BREVANE_SERVER_URL-unset}\" \"$*\"\nkill -SEGV $$\n");
    auto run = start(simple("http://127.0.0.1:1/"), exe, std::string(""));
    auto events = rec_.until_exit(run.run_id);
    auto env = with_ev(events, "env");
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0]["payload"]["token"], "test-token");
    EXPECT_EQ(env[0]["payload"]["server"], "unset");
    EXPECT_EQ(env[0]["payload"]["args"].get<std::string>().find("--server"), std::string::npos);
    EXPECT_EQ(load_test_status(*runs_, run.run_id), (LoadTestStatus{"failed", "exited with signal: 11 (SIGSEGV)"}));
}

TEST_F(LoadTestRunsTest, NoProgramAnywhereStartsNothing) {
    const fs::path empty = dir_.path() / "empty";
    fs::create_directories(empty);
    // Only PATH is left, and it has no meter on it that answers.
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    ::setenv("PATH", empty.c_str(), 1);
    auto r = start_load_test_run(runs_, rec_.setting(data_, empty), simple("http://x/"), std::nullopt, std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().starts_with("brevane-meter not found (no bundled sidecar, and `brevane-meter` is not on PATH)."));
    EXPECT_FALSE(fs::exists(data_ / "load-tests"));
    EXPECT_TRUE(runs_->live.empty());
}

TEST_F(LoadTestRunsTest, OnlyReportsOfThisProgramsRunsOpen) {
    const std::string id = "0b5c8a3e-6f1d-4c2a-9e7b-1a2b3c4d5e6f";
    const fs::path folder = data_ / "load-tests" / id;
    fs::create_directories(folder);
    std::ofstream(folder / "r.html") << "<html>";
    std::ofstream(folder / "r.txt") << "x";
    std::ofstream(dir_.path() / "elsewhere.html") << "<html>";
    fs::create_symlink(dir_.path() / "elsewhere.html", folder / "link.html");
    fs::create_directories(data_ / "load-tests" / "not-a-run");
    std::ofstream(data_ / "load-tests" / "not-a-run" / "r.html") << "<html>";

    EXPECT_TRUE(report_to_open(data_, (folder / "r.html").string()));
    for (const fs::path& refused :
         {folder / "r.txt", folder / "link.html", folder / "missing.html", dir_.path() / "elsewhere.html",
          data_ / "load-tests" / "not-a-run" / "r.html", folder / ".." / id / ".." / ".." / ".." / "elsewhere.html",
          fs::path("load-tests") / id / "r.html", fs::path("/etc/passwd")})
        EXPECT_FALSE(report_to_open(data_, refused.string())) << refused;
}

TEST_F(LoadTestRunsTest, PlanFilesLeftBehindGoAtTheNextStart) {
    const fs::path left = data_ / "load-tests" / "0b5c8a3e-6f1d-4c2a-9e7b-1a2b3c4d5e6f";
    const fs::path kept = data_ / "load-tests" / "1b5c8a3e-6f1d-4c2a-9e7b-1a2b3c4d5e6f";
    fs::create_directories(left);
    fs::create_directories(kept);
    std::ofstream(left / "plan.meter.json") << "{}";
    std::ofstream(kept / "plan.meter.json") << "{}";
    std::ofstream(kept / "report.html") << "<html>";
    remove_left_plan_files(data_);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(kept / "plan.meter.json"));
    EXPECT_TRUE(fs::exists(kept / "report.html"));
}

}  // namespace
}  // namespace brevane_lib::infrastructure::meter_runtime
