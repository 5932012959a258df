// A send that would upload local files reads only those this user chose on
// this machine: the decision is the command's, whatever the page asked.
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "commands/areas.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/picked_files.hpp"
#include "presentation/commands/test_support/area_harness.hpp"
#include "infrastructure/http/test_support/servers.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace hts = infrastructure::http::test_support;
namespace rt = support::runtime;

using test_support::Answer;

// The network area of one program run on a data folder.
class Program : public test_support::AreaHarness<brevane_test::FakeApp> {
  public:
    explicit Program(const std::filesystem::path& data) : AreaHarness(data, {"network"}, data) {}
};

class FormFiles : public test_support::NodeServerSuite {
  protected:
    void SetUp() override {
        NodeServerSuite::SetUp();
        if (IsSkipped()) return;
        std::filesystem::create_directories(data);
        std::ofstream(secret) << "the-private-key";
        std::ofstream(chosen) << "report-contents-7";
    }
    json upload(const std::string& path) {
        return {{"method", "POST"},
                {"url", server_->http("/echo")},
                {"formData",
                 {{{"key", "note"}, {"type", "text"}, {"value", "hi"}},
                  {{"key", "f"}, {"type", "file"}, {"file_path", path}}}}};
    }
    std::size_t uploads_seen(Program& p) {
        auto seen = p.call("http_request", {{"method", "GET"}, {"url", server_->http("/seen")}});
        std::size_t n = 0;
        for (const auto& r : json::parse(seen.value["body"].get<std::string>()))
            if (r["method"] == "POST") ++n;
        return n;
    }

    platform::test_support::TempDir dir;
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path secret = dir.path() / "id_ed25519";
    std::filesystem::path chosen = dir.path() / "report.csv";
};

TEST_F(FormFiles, AFileNobodyChoseHereIsRefusedAndOneChosenIsSent) {
    Program program(data);
    program.call("http_request", {{"method", "GET"}, {"url", server_->http("/reset")}});

    // A request from an import or a team names a file: refused before anything is sent.
    auto refused = program.call("http_request", upload(secret.string()));
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, infrastructure::http::unpicked_files_error({secret.string()}));
    EXPECT_EQ(uploads_seen(program), 0u);

    // Chosen in the file field (or allowed when asked), it is read and sent.
    ASSERT_TRUE(program.call("allow_file_reads", {{"paths", {chosen.string()}}}).ok);
    auto sent = program.call("http_request", upload(chosen.string()));
    ASSERT_TRUE(sent.ok) << sent.value;
    EXPECT_NE(json::parse(sent.value["body"].get<std::string>())["body"].get<std::string>().find("report-contents-7"),
              std::string::npos);
    // Allowing one file allows no other.
    EXPECT_FALSE(program.call("http_request", upload(secret.string())).ok);
    EXPECT_EQ(uploads_seen(program), 1u);

    // Text parts and file parts that are not sent need no choice.
    json text_only = upload(secret.string());
    text_only["formData"][1]["key"] = "  ";
    EXPECT_TRUE(program.call("http_request", text_only).ok);
    EXPECT_FALSE(program.call("allow_file_reads", {{"paths", "not a list"}}).ok);
}

TEST_F(FormFiles, TheChoiceOutlivesTheRun) {
    {
        Program first(data);
        ASSERT_TRUE(first.call("allow_file_reads", {{"paths", {chosen.string()}}}).ok);
    }
    Program next(data);
    auto sent = next.call("http_request", upload(chosen.string()));
    EXPECT_TRUE(sent.ok) << sent.value;
    // Another data folder (another user) has chosen nothing.
    Program other(dir.path() / "other");
    EXPECT_FALSE(other.call("http_request", upload(chosen.string())).ok);
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
