// The load-test run commands as the page calls them: arguments the bridge
// refuses, the status of runs it never started, and which reports open.
#include <fstream>

#include <gtest/gtest.h>

#include "lib/area.hpp"
#include "presentation/commands/test_support/command_fixture.hpp"

namespace {

using nlohmann::json;

class LoadTestCommands : public brevane_lib::presentation::commands::test_support::CommandFixture {
  protected:
    void register_commands(brevane_lib::lib::CommandTable& t) override {
        brevane_lib::lib::attach_areas(t, &app_, {"load_tests"});
    }
};

TEST_F(LoadTestCommands, ARefusedConfigStartsNothingAndNamesTheArgument) {
    for (const json& config :
         {json{{"url", "http://127.0.0.1:1/"}}, json{{"url", "u"}, {"outPath", "/r"}, {"users", 2.0}},
          json{{"url", "u"}, {"outPath", "/r"}, {"insecure", nullptr}}, json("text")}) {
        auto [ok, v] = call("start_load_test", {{"config", config}, {"accessToken", nullptr}});
        EXPECT_FALSE(ok) << config;
        EXPECT_NE(v.dump().find("config"), std::string::npos) << v;
    }
    EXPECT_FALSE(std::filesystem::exists(app_.paths().app_data_dir / "load-tests"));
}

TEST_F(LoadTestCommands, UnknownRunsAnswerUnknownAndStopQuietly) {
    EXPECT_EQ(answer_text("get_load_test_status", {{"runId", "nope"}}), R"({"status":"unknown","message":null})");
    EXPECT_EQ(ok("stop_load_test", {{"runId", "nope"}}), nullptr);
}

TEST_F(LoadTestCommands, OpenReportRefusesAnythingButAReportOfARun) {
    std::ofstream(dir_.path() / "elsewhere.html") << "<html>";
    for (const std::string& path :
         {(dir_.path() / "elsewhere.html").string(), std::string("/etc/passwd"), std::string("x.html")}) {
        auto [good, v] = call("load_test_open_report", {{"path", path}});
        EXPECT_FALSE(good) << path;
        EXPECT_NE(v.get<std::string>().find("not a report of a load-test run of this program"), std::string::npos) << v;
    }
}

}  // namespace
