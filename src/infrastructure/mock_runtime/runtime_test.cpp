// The supervision against real child processes: small shell programs stand in
// for the runner where a test needs it to misbehave, and the real runner
// serves where a test needs real requests.
#include "infrastructure/mock_runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <filesystem>
#include <fstream>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/mock_runtime/mock_store.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace brevane_lib::infrastructure::mock_runtime;
using namespace std::chrono_literals;
using brevane_lib::platform::test_support::TempDir;
namespace db = brevane_lib::infrastructure::db;

namespace {

struct Event {
    std::string mock_id;
    std::string ev;
    Json payload;
};

class FakeHost : public MockHost {
  public:
    explicit FakeHost(db::Connection& c) : c_(c) {}
    void emit(const std::string& mock_id, std::string_view ev, const Json& payload) override {
        std::lock_guard lock(m_);
        events_.push_back({mock_id, std::string(ev), payload});
        cv_.notify_all();
    }
    std::expected<void, std::string> with_db(const std::function<void(db::Connection&)>& fn) override {
        std::lock_guard lock(db_m_);
        if (closed_) return std::unexpected(std::string("the test has ended"));
        fn(c_);
        return {};
    }
    // Runners a test leaves behind find no database after it.
    void close() {
        std::lock_guard lock(db_m_);
        closed_ = true;
    }
    std::expected<std::vector<std::string>, std::string> runner_command() override {
        std::lock_guard lock(m_);
        return command;
    }
    // The first event of this kind after the first `skip` of them; waits for it.
    Event wait_for(std::string_view ev, std::size_t skip = 0) {
        std::unique_lock lock(m_);
        Event out;
        cv_.wait(lock, [&] {
            std::size_t seen = 0;
            for (const auto& e : events_)
                if (e.ev == ev && seen++ == skip) {
                    out = e;
                    return true;
                }
            return false;
        });
        return out;
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    std::size_t count(std::string_view ev) {
        std::lock_guard lock(m_);
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](auto& e) { return e.ev == ev; }));
    }

    std::vector<std::string> command;

  private:
    db::Connection& c_;
    std::mutex db_m_;
    bool closed_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

Timings quick() {
    Timings t;
    t.ready_timeout = 2000ms;
    t.kill_grace = 300ms;
    t.restart_delays = {10ms, 20ms, 30ms};
    t.restart_poll = 10ms;
    t.log_flush = 20ms;
    return t;
}

struct Supervised : ::testing::Test {
    TempDir dir;
    std::unique_ptr<db::Connection> c;
    std::shared_ptr<FakeHost> host;
    std::shared_ptr<MockRuntime> runtime;

    void SetUp() override {
        auto r = db::open_app_database(dir.path() / "brevane.db");
        ASSERT_TRUE(r) << r.error();
        c = std::move(*r);
        host = std::make_shared<FakeHost>(*c);
        runtime = MockRuntime::create(host, quick());
        save("m1", 4500);
    }
    void TearDown() override {
        host->close();
        // What a test left running ends: its shutdown, or the kill after it.
        for (const char* id : {"m1", "big", "neg", "nope"}) (void)runtime->stop_runner(id);
        runtime.reset();
    }
    void save(const std::string& id, std::int64_t port) {
        SaveMockArgs a;
        a.id = id;
        a.name = "Mock";
        a.preferred_port = port;
        a.config = R"({"delayMs":0})";
        ASSERT_TRUE(save_mock(*c, a, 1));
    }
    // A stand-in runner: a shell script; its first argument is "--port", then the port.
    void runner_script(const std::string& script) { host->command = {"/bin/sh", "-c", script, "sh"}; }
    std::string file(const std::string& name) { return (dir.path() / name).string(); }
    std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Answers "ready" after its load line, then copies its input lines to a file.
std::string echo_runner(const std::string& out) {
    return "read -r line; printf '%s\\n' \"$line\" >> " + out +
           "; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; while read -r l; do printf '%s\\n' "
           "\"$l\" >> " +
           out + "; done";
}

TEST(MockRunnerLines, OutputLinesAreReadOrSkipped) {
    struct Case {
        std::string line;
        std::optional<std::string> ev;
    };
    const std::vector<Case> cases = {
        {R"(  {"ev":"ready","port":4500,"requestedPort":4500}  )", "ready"},
        {R"({"ev":"log","entry":{}})", "log"},
        {R"({"ev":"state","key":"k"})", "state"},
        {R"({"ev":"console","message":"x"})", "console"},
        {R"({"ev":"script-error","message":"x"})", "script-error"},
        {R"({"ev":"fatal","message":"x"})", "fatal"},
        {"plain text", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"ev":3})", std::nullopt},
        {R"({"ev":"other"})", std::nullopt},
        {R"({"noev":true})", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_runner_line(c.line);
        EXPECT_EQ(r ? std::optional(r->ev) : std::nullopt, c.ev) << c.line;
    }
    const std::vector<std::pair<Json, std::uint16_t>> ports = {{Json(4500), 4500}, {Json(70000), 4464}, {Json(-1), 0},
                                                               {Json(1.5), 0},     {Json("80"), 0},     {Json(), 0}};
    for (const auto& [v, want] : ports) EXPECT_EQ(read_port(v), want) << v;
    EXPECT_EQ(exit_text(3, false), "ExitStatus(ExitStatus(3))");
    EXPECT_EQ(exit_text(9, true), "ExitStatus(signal: 9 (SIGKILL))");
}

TEST_F(Supervised, LoadLineCarriesTheMockAndLaterOpsFollowIt) {
    SaveMockScenarioArgs s{"s1", "m1", std::nullopt, "default", "brevane.mock.auto();", "[]", 0};
    ASSERT_TRUE(save_mock_scenario(*c, s, 1));
    ASSERT_TRUE(
        c->run("INSERT INTO mock_state VALUES ('m1','','n','3',1),('m1','a','list','[1]',1),"
               "('m1','a','bad','not json',1)"));
    auto out = file("lines");
    runner_script(echo_runner(out));
    auto st = runtime->start("m1", std::map<std::string, std::string>{{"token", "t1"}});
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->to_json().dump(), R"({"status":"running","port":4500,"requestedPort":4500,"message":null})");
    ASSERT_TRUE(runtime->reload("m1"));
    ASSERT_TRUE(runtime->send_config("m1", R"({"cors":true})"));
    EXPECT_FALSE(runtime->send_config("m1", "{not json"));
    ASSERT_TRUE(runtime->send_clear_state("m1", std::nullopt));
    ASSERT_TRUE(runtime->send_clear_state("m1", std::string("")));
    ASSERT_TRUE(runtime->stop_runner("m1"));
    host->wait_for("stopped");

    std::vector<Json> lines;
    std::istringstream in(read(out));
    for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l));
    ASSERT_EQ(lines.size(), 6u) << read(out);
    Json load = {
        {"op", "load"},
        {"mockId", "m1"},
        {"defaultScenarioId", nullptr},
        {"scenarios", {{{"id", "s1"}, {"name", "default"}, {"script", "brevane.mock.auto();"}, {"examples", "[]"}}}},
        {"state", {{"", {{"n", 3}}}, {"a", {{"list", {1}}, {"bad", nullptr}}}}},
        {"config", {{"delayMs", 0}}},
        {"variables", {{"token", "t1"}}}};
    EXPECT_EQ(lines[0], load);
    load["op"] = "reload";
    EXPECT_EQ(lines[1], load);
    EXPECT_EQ(lines[2], Json::parse(R"({"op":"set-config","config":{"cors":true}})"));
    EXPECT_EQ(lines[3], Json::parse(R"({"op":"clear-state","session":null})"));
    EXPECT_EQ(lines[4], Json::parse(R"({"op":"clear-state","session":""})"));
    EXPECT_EQ(lines[5], Json::parse(R"({"op":"shutdown"})"));
    // Lines go out compact with their keys in order.
    EXPECT_EQ(read(out).substr(0, 30), R"({"config":{"delayMs":0},"defau)");
    EXPECT_EQ(runtime->status("m1")->status, "stopped");
}

TEST_F(Supervised, WithoutARunnerTheOpsDoNothing) {
    EXPECT_TRUE(runtime->reload("m1"));
    EXPECT_TRUE(runtime->send_config("m1", "not even json"));
    EXPECT_TRUE(runtime->send_clear_state("m1", std::nullopt));
    EXPECT_TRUE(runtime->stop_runner("m1"));
    EXPECT_EQ(runtime->status("never")->to_json().dump(),
              R"({"status":"stopped","port":null,"requestedPort":null,"message":null})");
}

TEST_F(Supervised, StartFailures) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string mock;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing mock", [] {}, "nope", "mock not found: Query returned no rows"},
        {"port above range", [&] { save("big", 70000); }, "big", "must be from 1 to 65535, not 70000"},
        {"port below range", [&] { save("neg", -1); }, "neg", "must be from 1 to 65535, not -1"},
        {"exits before ready", [&] { runner_script("read -r l; exit 4"); }, "m1",
         "the mock process exited before it was ready"},
        {"no program", [&] { host->command = {file("no-such-runner")}; }, "m1", "failed to spawn mock runner: "},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto st = runtime->start(c.mock, std::nullopt);
        ASSERT_FALSE(st) << c.name;
        EXPECT_NE(st.error().find(c.error), std::string::npos) << c.name << ": " << st.error();
        EXPECT_EQ(runtime->status(c.mock)->status, "stopped") << c.name;
    }
}

TEST_F(Supervised, SilentRunnerTimesOutAndTurnsRunningLater) {
    auto gate = file("gate");
    // Says "ready" only once the test has seen the timeout.
    runner_script(
        "read -r l; while [ ! -e " + gate +
        " ]; do sleep 0.05; done; echo '{\"ev\":\"ready\",\"port\":8080,\"requestedPort\":'$2'}'; cat >/dev/null");
    auto st = runtime->start("m1", std::nullopt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "timed out waiting for the mock server to start");
    EXPECT_EQ(runtime->status("m1")->to_json().dump(),
              R"({"status":"starting","port":null,"requestedPort":4500,"message":null})");
    std::ofstream(gate).put('x');
    auto ready = host->wait_for("ready");
    EXPECT_EQ(ready.payload, Json::parse(R"({"port":8080,"requestedPort":4500})"));
    EXPECT_EQ(runtime->status("m1")->to_json().dump(),
              R"({"status":"running","port":8080,"requestedPort":4500,"message":null})");
    // A second start answers the running status and starts nothing.
    EXPECT_EQ(runtime->start("m1", std::nullopt)->port, 8080);
}

TEST_F(Supervised, RunnerThatWritesBeforeReadingDoesNotBlockTheStart) {
    // 256 KB on each stream before it reads its input: more than a pipe holds.
    runner_script(
        "head -c 262144 /dev/zero | tr '\\0' 'x'; echo; head -c 262144 /dev/zero | tr '\\0' 'y' >&2; echo >&2;"
        " read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; cat >/dev/null");
    auto st = runtime->start("m1", std::nullopt);
    ASSERT_TRUE(st) << st.error();
    auto err = host->wait_for("stderr");
    EXPECT_EQ(err.payload["line"].get<std::string>().size(), 262144u);
}

TEST_F(Supervised, LinesReachThePageAndStateIsStored) {
    runner_script(
        "read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}';"
        " printf '%s\\n' 'junk' '{\"ev\":\"state\",\"session\":\"s\",\"key\":\"k\",\"value\":{\"a\":1}}'"
        " '{\"ev\":\"state\",\"key\":\"g\",\"value\":null}' "
        "'{\"ev\":\"state\",\"key\":\"gone\",\"value\":1,\"deleted\":true}'"
        " '{\"ev\":\"console\",\"message\":\"hi\"}' '{\"ev\":\"log\",\"entry\":{\"path\":\"/a\"}}'"
        " '{\"ev\":\"log\",\"entry\":{\"path\":\"/b\"}}' '{\"ev\":\"fatal\",\"message\":\"end\"}';"
        " printf '\\n' >&2; printf 'warn\\r\\n' >&2; cat >/dev/null");
    ASSERT_TRUE(c->run("INSERT INTO mock_state VALUES ('m1','','gone','1',1)"));
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    host->wait_for("fatal");
    auto logs = host->wait_for("logs");
    std::vector<std::string> paths;
    for (auto& e : logs.payload["entries"]) paths.push_back(e["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(logs.payload["dropped"], 0);
    EXPECT_EQ(host->wait_for("console").payload, Json::parse(R"({"ev":"console","message":"hi"})"));
    EXPECT_EQ(host->wait_for("stderr", 0).payload["line"], "");
    EXPECT_EQ(host->wait_for("stderr", 1).payload["line"], "warn");
    EXPECT_EQ(host->count("state"), 3u);
    auto rows = get_mock_state(*c, "m1");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->dump(), R"([{"session":"","key":"g","value":"null","updatedAt":)" +
                                std::to_string((*rows)[0]["updatedAt"].get<std::int64_t>()) +
                                R"(},{"session":"s","key":"k","value":"{\"a\":1}","updatedAt":)" +
                                std::to_string((*rows)[1]["updatedAt"].get<std::int64_t>()) + "}]");
}

TEST_F(Supervised, LogsComeInBatchesKeepingTheNewest) {
    // Far more lines than one batch keeps, all before the first flush can run.
    auto t = quick();
    t.log_flush = 500ms;
    runtime = MockRuntime::create(host, t);
    runner_script(
        "read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}';"
        " i=0; while [ $i -lt 1500 ]; do echo '{\"ev\":\"log\",\"entry\":{\"n\":'$i'}}'; i=$((i+1)); done;"
        " echo '{\"ev\":\"fatal\"}'; cat >/dev/null");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    host->wait_for("fatal");
    std::size_t got = 0;
    std::uint64_t dropped = 0;
    for (std::size_t i = 0; got + dropped < 1500; ++i) {
        auto b = host->wait_for("logs", i);
        got += b.payload["entries"].size();
        dropped += b.payload["dropped"].get<std::uint64_t>();
        EXPECT_LE(b.payload["entries"].size(), kLogBatchLimit);
        if (i == 0 && b.payload["dropped"].get<std::uint64_t>() > 0) EXPECT_EQ(b.payload["entries"].back()["n"], 1499);
    }
    EXPECT_EQ(got + dropped, 1500u);
    EXPECT_GT(dropped, 0u);
}

TEST_F(Supervised, UnexpectedExitsRestartWithBackOffThenCrash) {
    auto count = file("starts");
    runner_script("read -r l; echo x >> " + count +
                  "; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; exit 3");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    auto crashed = host->wait_for("crashed");
    EXPECT_EQ(crashed.payload, Json::parse(R"J({"exitStatus":"ExitStatus(ExitStatus(3))"})J"));
    std::vector<Json> attempts;
    for (auto& e : host->events())
        if (e.ev == "restarting") attempts.push_back(e.payload["attempt"]);
    EXPECT_EQ(attempts, (std::vector<Json>{1, 2, 3}));
    EXPECT_EQ(read(count), "x\nx\nx\nx\n");
    EXPECT_EQ(
        runtime->status("m1")->to_json().dump(),
        R"J({"status":"crashed","port":null,"requestedPort":null,"message":"exited repeatedly: ExitStatus(ExitStatus(3))"})J");
    EXPECT_TRUE(runtime->stop_runner("m1"));
    EXPECT_EQ(runtime->status("m1")->status, "stopped");
}

TEST_F(Supervised, ARestartThatFailsIsAnError) {
    auto marker = file("first");
    // The first run says ready and dies; the next ones die at once.
    runner_script("read -r l; if [ ! -e " + marker + " ]; then : > " + marker +
                  "; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; fi; exit 1");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    auto err = host->wait_for("error");
    EXPECT_EQ(err.payload["message"], "the mock process exited before it was ready");
    EXPECT_EQ(runtime->status("m1")->status, "error");
}

TEST_F(Supervised, AStopEndsARunnerThatIgnoresShutdownAndTheSignalIsNamed) {
    runner_script(
        "trap '' TERM; read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; while :; do sleep "
        "0.05; done");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    ASSERT_TRUE(runtime->stop_runner("m1"));
    host->wait_for("stopped");
    EXPECT_EQ(runtime->status("m1")->status, "stopped");
    EXPECT_EQ(host->count("restarting"), 0u);

    // Killed from outside: the exit names the signal, and the runner comes back.
    auto pidfile = file("pid");
    runner_script(
        "echo $$ > " + pidfile +
        "; read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; while :; do sleep 0.05; done");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    ::kill(std::stoi(read(pidfile)), SIGKILL);
    auto restarting = host->wait_for("restarting");
    EXPECT_EQ(restarting.payload["exitStatus"], "ExitStatus(signal: 9 (SIGKILL))");
    host->wait_for("ready", 2);
    ASSERT_TRUE(runtime->stop_runner("m1"));
    host->wait_for("stopped", 1);
}

TEST_F(Supervised, AStopDuringTheRestartDelayHolds) {
    auto t = quick();
    t.restart_delays = {400ms, 400ms, 400ms};
    runtime = MockRuntime::create(host, t);
    auto pidfile = file("pid");
    runner_script(
        "echo $$ > " + pidfile +
        "; read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; while :; do sleep 0.05; done");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    ::kill(std::stoi(read(pidfile)), SIGKILL);
    host->wait_for("restarting");
    ASSERT_TRUE(runtime->stop_runner("m1"));
    host->wait_for("stopped");
    EXPECT_EQ(host->count("ready"), 1u);
    EXPECT_EQ(runtime->status("m1")->status, "stopped");
}

TEST_F(Supervised, RestartReplacesTheRunner) {
    auto pids = file("pids");
    runner_script("echo $$ >> " + pids +
                  "; read -r l; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; cat >/dev/null");
    ASSERT_TRUE(runtime->start("m1", std::nullopt));
    auto st = runtime->restart("m1");
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(st->status, "running");
    std::istringstream in(read(pids));
    std::string a, b;
    in >> a >> b;
    EXPECT_NE(a, b);
    EXPECT_EQ(host->count("stopped"), 1u);
    EXPECT_EQ(host->count("restarting"), 0u);
}

// A runner that stops reading its input (suspended here) holds up no other
// mock command: a line to it waits at most the write limit, and a runner that
// does not take it in time is ended and restarted as a crashed one.
struct StuckRunner : Supervised {
    std::string pidfile;
    void SetUp() override {
        Supervised::SetUp();
        pidfile = file("pid");
        // Reads its load line in blocks: a restart's load line is large here.
        runner_script(
            "echo $$ > " + pidfile +
            "; head -n 1 >/dev/null; echo '{\"ev\":\"ready\",\"port\":'$2',\"requestedPort\":'$2'}'; exec cat "
            ">/dev/null");
    }
    void TearDown() override {
        for (pid_t p : suspended) ::kill(p, SIGKILL);
        Supervised::TearDown();
    }
    // Starts the mock, gives it a load line larger than a pipe holds and
    // suspends the runner.
    pid_t start_and_suspend() {
        auto st = runtime->start("m1", std::nullopt);
        EXPECT_TRUE(st) << st.error();
        SaveMockScenarioArgs big{"s1", "m1", std::nullopt, "default", std::string(300 * 1024, 'x'), "[]", 0};
        EXPECT_TRUE(save_mock_scenario(*c, big, 1));
        pid_t pid = std::stoi(read(pidfile));
        ::kill(pid, SIGSTOP);
        suspended.push_back(pid);
        return pid;
    }
    // Waits until the runner's input pipe is full: a writer is then stuck.
    static void wait_for_full_input(pid_t pid) {
        int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
        for (int queued = 0; ::ioctl(fd, FIONREAD, &queued) == 0 && queued < capacity;) std::this_thread::yield();
        ::close(fd);
    }
    std::vector<pid_t> suspended;
};

TEST_F(StuckRunner, CommandsStillAnswerWhileALineWaitsAndAStopEndsIt) {
    auto t = quick();
    t.write_timeout = 60s;  // the reload stays stuck until the stop ends the runner
    runtime = MockRuntime::create(host, t);
    pid_t pid = start_and_suspend();
    auto reload = std::async(std::launch::async, [&] { return runtime->reload("m1"); });
    wait_for_full_input(pid);
    auto answers = std::async(std::launch::async, [&] {
        auto st = runtime->status("m1");
        auto stopped = runtime->stop_runner("m1");
        return st && stopped ? st->status : std::string("failed");
    });
    // A bound for a failure only: a hung runtime would never answer.
    if (answers.wait_for(30s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);
        FAIL() << "get_mock_runtime and stop_mock waited for the stuck runner";
    }
    EXPECT_EQ(answers.get(), "running");
    host->wait_for("stopped");
    auto reloaded = reload.get();
    EXPECT_FALSE(reloaded);  // its runner went away under it
    EXPECT_EQ(runtime->status("m1")->status, "stopped");
    EXPECT_EQ(host->count("restarting"), 0u);
}

TEST_F(StuckRunner, ALineNotTakenInTimeRestartsTheRunnerAsCrashed) {
    auto t = quick();
    t.write_timeout = 500ms;
    runtime = MockRuntime::create(host, t);
    pid_t pid = start_and_suspend();
    auto reload = std::async(std::launch::async, [&] { return runtime->reload("m1"); });
    // A bound for a failure only: without a write limit the reload never returns.
    if (reload.wait_for(30s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);
        FAIL() << "the reload waited for the suspended runner without a limit";
    }
    auto reloaded = reload.get();
    ASSERT_FALSE(reloaded);
    EXPECT_EQ(reloaded.error(), "the mock runner did not take its input within 500 ms; it is restarted");
    auto restarting = host->wait_for("restarting");
    EXPECT_EQ(restarting.payload, Json::parse(R"J({"attempt":1,"exitStatus":"ExitStatus(signal: 9 (SIGKILL))"})J"));
    host->wait_for("ready", 1);
    EXPECT_EQ(runtime->status("m1")->status, "running");
    // The new runner reads its input: the same reload now goes through.
    EXPECT_TRUE(runtime->reload("m1"));
    // Other lines to a suspended runner are held to the same limit.
    start_and_suspend();
    EXPECT_FALSE(runtime->send_config("m1", "{\"pad\":\"" + std::string(100 * 1024, 'y') + "\"}"));
    host->wait_for("restarting", 1);
}

}  // namespace
