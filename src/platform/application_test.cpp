#include "platform/application.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

using namespace brevane_lib::platform;
using nlohmann::json;

namespace {

// A shell whose file dialogs answer a fixed choice.
struct ChoosingShell : ShellServices {
    std::vector<std::filesystem::path> choice;
    std::vector<json> events;
    std::string name() const override { return "test"; }
    void deliver_event(const std::string&, const std::string& e, const json& p) override {
        events.push_back({{"event", e}, {"payload", p}});
    }
    std::expected<std::string, std::string> clipboard_read() override { return ""; }
    std::expected<void, std::string> clipboard_write(const std::string&) override { return {}; }
    std::expected<std::vector<std::filesystem::path>, std::string> dialog_open(const FileDialogOptions& o) override {
        last = o;
        return choice;
    }
    std::expected<std::vector<std::filesystem::path>, std::string> dialog_save(const FileDialogOptions& o) override {
        last = o;
        return choice;
    }
    std::expected<void, std::string> dialog_message(const std::string&, const std::string&,
                                                    const std::string&) override {
        return {};
    }
    void post_to_main(std::function<void()> fn) override { fn(); }
    void quit() override { quitted = true; }
    std::string webview_version() const override { return "test"; }
    FileDialogOptions last;
    bool quitted = false;
};

struct Harness {
    brevane_config::AppContext ctx = brevane_config::build_app_context(
        brevane_config::UiFileTable(std::vector<brevane_config::EmbeddedFile>{{"index.html", "x"}}));
    std::vector<std::filesystem::path> granted;
    int exits = 0;
    ChoosingShell shell;
    std::unique_ptr<Application> app;
    Harness() {
        AppHooks h;
        h.grant_dialog_paths = [this](const auto& p) { granted.insert(granted.end(), p.begin(), p.end()); };
        h.on_exit = [this](AppHandle&) { ++exits; };
        app = std::make_unique<Application>(ctx, h, AppPaths{}, std::vector<std::string>{"brevane", "--browser"});
        app->add_window(std::make_shared<VirtualWindow>("main", 1200, 800, 1000, 700));
        app->attach_shell(&shell);
    }
    // The answer, also one that comes later from a worker.
    std::pair<bool, json> call(const std::string& key, json args = json::object()) {
        struct Answer {
            std::mutex m;
            std::condition_variable cv;
            std::optional<std::pair<bool, json>> value;
        };
        auto answer = std::make_shared<Answer>();
        PageCall c{key, std::move(args), "main", "main", {true, "http://127.0.0.1/"}};
        app->handle_call(c, [answer](bool ok, json v) {
            std::lock_guard l(answer->m);
            answer->value = {ok, std::move(v)};
            answer->cv.notify_all();
        });
        std::unique_lock l(answer->m);
        if (!answer->cv.wait_for(l, std::chrono::seconds(20), [&] { return answer->value.has_value(); }))
            return {false, "no answer"};
        return *answer->value;
    }
};

}  // namespace

TEST(Dialogs, ChosenPathsAreGrantedAndAnswered) {
    Harness h;
    h.shell.choice = {"/home/u/a.json", "/home/u/b.json"};
    auto r =
        h.call("plugin:dialog|open", {{"options",
                                       {{"multiple", true},
                                        {"title", "Import"},
                                        {"filters", json::array({{{"name", "JSON"}, {"extensions", {"json"}}}})}}}});
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second, json::array({"/home/u/a.json", "/home/u/b.json"}));
    EXPECT_EQ(h.granted.size(), 2u);
    EXPECT_EQ(h.shell.last.title, "Import");
    ASSERT_EQ(h.shell.last.filters.size(), 1u);
    EXPECT_EQ(h.shell.last.filters[0].extensions, std::vector<std::string>{"json"});

    h.shell.choice = {"/home/u/out.json"};
    EXPECT_EQ(h.call("plugin:dialog|save", {{"options", {{"defaultPath", "out.json"}}}}).second, "/home/u/out.json");
    EXPECT_EQ(h.granted.back(), "/home/u/out.json");

    // Cancelled: null, nothing granted.
    h.shell.choice = {};
    auto before = h.granted.size();
    EXPECT_EQ(h.call("plugin:dialog|open").second, nullptr);
    EXPECT_EQ(h.granted.size(), before);
}

TEST(Process, RestartRunsTheExitHandlerAndReplacesTheProcessWithTheSameArguments) {
    Harness h;
    std::vector<std::string> execd;
    h.app->exec_self = [&](const std::vector<std::string>& argv) { execd = argv; };
    h.call("plugin:process|restart");
    EXPECT_EQ(h.exits, 1);
    EXPECT_EQ(execd, (std::vector<std::string>{"brevane", "--browser"}));
}

TEST(Windows, CloseWithoutAListenerEndsAndUnsupportedPluginsExplainThemselves) {
    Harness h;
    EXPECT_EQ(h.call("plugin:window|close"), (std::pair<bool, json>{true, nullptr}));
    EXPECT_TRUE(h.app->exiting());
    EXPECT_TRUE(h.shell.quitted);
    EXPECT_EQ(h.exits, 1);
    auto tray = h.call("plugin:tray|new");
    EXPECT_FALSE(tray.first);
    EXPECT_EQ(tray.second, "The tray plug-in is not available on Linux");
    EXPECT_EQ(h.call("plugin:updater|install").second, "The updater is not available yet");
}

// A relative path never reaches the file manager, where "--version" would be
// read as an option; an absolute one opens its folder.
TEST(Opener, RevealTakesAbsolutePathsOnly) {
    auto tmp = std::filesystem::temp_directory_path() / ("reveal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp / "bin");
    std::filesystem::create_directories(tmp / "--version");
    std::filesystem::create_directories(tmp / "folder");
    {
        std::ofstream fake(tmp / "bin" / "xdg-open");
        fake << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << (tmp / "opened").string() << "\n";
    }
    std::filesystem::permissions(tmp / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    auto old_cwd = std::filesystem::current_path();
    setenv("PATH", ((tmp / "bin").string() + ":" + old_path).c_str(), 1);
    std::filesystem::current_path(tmp);
    Harness h;
    auto relative = h.call("plugin:opener|reveal_item_in_dir", {{"path", "--version"}});
    auto absolute = h.call("plugin:opener|reveal_item_in_dir", {{"path", (tmp / "folder").string()}});
    std::filesystem::current_path(old_cwd);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(relative, (std::pair<bool, json>{false, "path must be absolute: --version"}));
    EXPECT_TRUE(absolute.first) << absolute.second;
    std::string opened;
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(tmp / "opened");
        std::getline(in, opened);
    }
    EXPECT_EQ(opened, (tmp / "folder").string());
    std::filesystem::remove_all(tmp);
}

// The link opener's answer says whether the system could open the link: an
// opener that fails at once (no handler, no desktop) fails the call, so the
// page can open the link itself; one that is still busy (a browser it keeps
// running) counts as opened, and the call does not wait for it.
TEST(Opener, OpenUrlFailsWhenTheSystemOpenerFails) {
    auto tmp = std::filesystem::temp_directory_path() / ("open-url-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp / "bin");
    auto opener = [&](const std::string& body) {
        {
            std::ofstream fake(tmp / "bin" / "xdg-open");
            fake << "#!/bin/sh\n" << body << "\n";
        }
        std::filesystem::permissions(tmp / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    };
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((tmp / "bin").string() + ":" + old_path).c_str(), 1);
    Harness h;
    const json url = {{"url", "https://example.test/sign-in?state=s"}};

    opener("printf '%s' \"$1\" > '" + (tmp / "opened").string() + "'");
    auto opened = h.call("plugin:opener|open_url", url);
    EXPECT_EQ(opened, (std::pair<bool, json>{true, nullptr}));
    std::ifstream in(tmp / "opened");
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, "https://example.test/sign-in?state=s");

    opener("exit 3");
    EXPECT_EQ(h.call("plugin:opener|open_url", url),
              (std::pair<bool, json>{false, "xdg-open failed with exit status 3"}));

    // Busy until the test lets it end, and failing then: still opened.
    opener("while [ ! -e '" + (tmp / "release").string() + "' ]; do sleep 0.05; done; : > '" +
           (tmp / "ended").string() + "'; exit 4");
    auto busy = h.call("plugin:opener|open_url", url);
    EXPECT_EQ(busy, (std::pair<bool, json>{true, nullptr}));
    std::ofstream(tmp / "release").put('x');
    for (int i = 0; i < 1000 && !std::filesystem::exists(tmp / "ended"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(tmp / "ended")) << "the busy opener did not end when released";

    std::filesystem::remove(tmp / "bin" / "xdg-open");
    setenv("PATH", (tmp / "bin").c_str(), 1);
    auto none = h.call("plugin:opener|open_url", url);
    EXPECT_EQ(none, (std::pair<bool, json>{false, "could not start xdg-open: No such file or directory"}));
    EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
              (std::pair<bool, json>{false, "Not allowed to open url javascript:alert(1)"}));
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(tmp);
}

// Every plug-in command the permission list admits reaches a body that knows
// it: a plug-in line of the command description without a body, or a body
// that drops one of its commands, answers "not found".
TEST(PluginCommands, EveryCataloguedCommandHasABody) {
    ASSERT_FALSE(brevane_lib::cmd::plugin_rows().empty());
    for (const auto& row : brevane_lib::cmd::plugin_rows()) {
        Harness h;
        h.app->exec_self = [](const std::vector<std::string>&) {};
        // Without arguments nothing is opened: the opener refuses an empty URL and a relative path.
        auto [ok, value] = h.call(std::string(row.key));
        if (ok) continue;
        ASSERT_TRUE(value.is_string()) << row.key;
        EXPECT_EQ(value.get<std::string>().find("not found"), std::string::npos) << row.key << ": " << value;
        EXPECT_NE(value, "no answer") << row.key;
    }
}
