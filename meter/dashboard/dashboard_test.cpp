#include <gtest/gtest.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "dashboard/dashboard.hpp"
#include "metrics/aggregator.hpp"
#include "test_support/browser.hpp"
#include "test_support/nginx.hpp"

using namespace brevane_meter;
using namespace std::chrono_literals;

namespace {
size_t collect(char* d, size_t s, size_t n, void* p) {
    static_cast<std::string*>(p)->append(d, s * n);
    return s * n;
}
std::pair<long, std::string> get(const std::string& url) {
    std::string body;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(c);
    return {code, body};
}
}  // namespace

TEST(Dashboard, ListensOnLoopbackAndFallsBack) {
    const int port = meter_testing::free_port();
    dashboard::Server a([] { return metrics::Snapshot{}; });
    auto url = a.listen(":" + std::to_string(port));
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port));
    // The socket itself is bound to 127.0.0.1, not only the address shown.
    std::ifstream tcp("/proc/net/tcp");
    std::string line, bound;
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port_hex) bound = local;
    }
    EXPECT_EQ(bound, std::string("0100007F") + port_hex) << "listening socket of port " << port;
    dashboard::Server b([] { return metrics::Snapshot{}; });
    auto other = b.listen(":" + std::to_string(port));  // taken: a free port instead
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *url);
    dashboard::Server c([] { return metrics::Snapshot{}; });
    EXPECT_TRUE(c.listen("not an address"));
}

TEST(Dashboard, ServesPageEventsAnd404) {
    metrics::Aggregator agg;
    for (int i = 0; i < 42; ++i) agg.record({2'000'000, 200, false, false, 3, std::string("<b>hi</b>")});
    dashboard::Server srv([&] { return agg.snapshot(); });
    auto url = srv.listen("127.0.0.1:0");
    ASSERT_TRUE(url);
    auto ctx = base::Context::make();
    std::thread serving([&] { srv.serve(ctx); });
    auto [code, page] = get(*url + "/");
    EXPECT_EQ(code, 200);
    EXPECT_NE(page.find("<title>Brevane Meter — live</title>"), std::string::npos);
    EXPECT_EQ(page.find("/*__APP__*/"), std::string::npos);
    auto [c404, body404] = get(*url + "/favicon.ico");
    EXPECT_EQ(c404, 404);
    EXPECT_EQ(body404, "404 page not found\n");

    std::thread finisher([&] {
        std::this_thread::sleep_for(1500ms);
        agg.set_finished();
    });
    if (const auto browser = meter_testing::headless_browser(); !browser.empty()) {
        char t[] = "/tmp/brevane-dash-XXXXXX";
        std::string dir = ::mkdtemp(t);
        const std::string cmd =
            "timeout 60 " + browser +
            " --headless --no-sandbox --disable-gpu --disable-quic "
            "--no-first-run --disable-background-networking --disable-component-update --disable-sync "
            "--user-data-dir=" +
            dir + "/p --virtual-time-budget=4000 --dump-dom " + *url + "/ >" + dir + "/dom 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(dir + "/dom");
        std::stringstream ss;
        ss << in.rdbuf();
        const auto dom = ss.str();
        EXPECT_NE(dom.find("<div class=\"value \">42</div>"), std::string::npos) << dom.substr(0, 2000);
        EXPECT_NE(dom.find("&lt;b&gt;hi&lt;/b&gt;"), std::string::npos);  // a response body stays text
        std::filesystem::remove_all(dir);
    } else if (std::getenv("CI")) {
        ADD_FAILURE() << "chromium is required in CI";
    }
    finisher.join();
    // after the run: exactly one event, finished, and the stream ends
    auto [ce, events] = get(*url + "/events");
    EXPECT_EQ(ce, 200);
    EXPECT_EQ(events.rfind("data: ", 0), 0u);
    EXPECT_EQ(events.find("data: ", 1), std::string::npos);
    EXPECT_NE(events.find("\"finished\":true"), std::string::npos);
    ctx->cancel();
    serving.join();
}

// The browser the dashboard opens may outlive the meter: it must hold none
// of the meter's descriptors (the listening socket among them), and no child
// or waiting thread of ours is left behind for it.
TEST(Dashboard, TheBrowserGetsNoneOfOurDescriptorsAndIsLeftToTheSystem) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("meter-open-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    const fs::path fds = dir / "xdg-open.fds";
    {
        std::ofstream fake(dir / "bin" / "xdg-open");
        fake << "#!/bin/sh\nsleep 0.3\nls /proc/$$/fd > '" << fds.string() << ".tmp'\nmv '" << fds.string() << ".tmp' '"
             << fds.string() << "'\n";
    }
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    // A descriptor without close-on-exec, high enough not to be one the child opens itself.
    int opened = ::open("/dev/null", O_RDONLY);
    int leaky = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    auto count = [](const fs::path& d) { return std::distance(fs::directory_iterator(d), fs::directory_iterator()); };
    auto children = [] {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::ifstream status(e.path() / "status");
            for (std::string line; std::getline(status, line);) n += line == "PPid:\t" + std::to_string(::getpid());
        }
        return n;
    };
    const auto threads = count("/proc/self/task");

    dashboard::open_browser("http://127.0.0.1:1/");
    EXPECT_EQ(children(), 0);
    EXPECT_EQ(count("/proc/self/task"), threads);
    ::close(leaky);
    ::setenv("PATH", old_path.c_str(), 1);

    for (int i = 0; i < 500 && !fs::exists(fds); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(fds);
    std::vector<std::string> listed;
    for (std::string fd; in >> fd;) listed.push_back(fd);
    fs::remove_all(dir);
    ASSERT_FALSE(listed.empty()) << "xdg-open did not run";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(leaky)), 0)
        << "xdg-open got descriptor " << leaky;
}
