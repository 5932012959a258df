#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include "commands/areas.hpp"
#include "commands/areas.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/in_flight.hpp"
#include "infrastructure/http/records.hpp"
#include "infrastructure/http/test_support/servers.hpp"
#include "presentation/commands/test_support/area_harness.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/ipc.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

namespace brevane_lib::presentation::commands {
namespace {

using nlohmann::json;
namespace hts = infrastructure::http::test_support;
namespace rt = support::runtime;

using test_support::Answer;

// Spawned work on a fixed pool of four workers, as the program runs it.
class PooledApp : public brevane_test::FakeApp {
  public:
    ~PooledApp() override { pool_.join(); }
    void spawn(std::function<void()> fn) override { boost::asio::post(pool_, std::move(fn)); }

  private:
    boost::asio::thread_pool pool_{4};
};

// The folder is a base so that it is made before the database in it and
// removed after it.
struct OwnFolder {
    platform::test_support::TempDir dir_;
};

// The network and cookie areas on a database of their own.
template <class App>
class BasicNetworkAreas : private OwnFolder, public test_support::AreaHarness<App> {
  public:
    BasicNetworkAreas() : test_support::AreaHarness<App>(dir_.path(), {"network", "cookies"}) {}
    std::size_t in_flight() { return this->app.template state<infrastructure::http::InFlightRequests>().size(); }
};
using NetworkAreas = BasicNetworkAreas<brevane_test::FakeApp>;

class NetworkCommands : public test_support::NodeServerSuite {
  protected:
    NetworkAreas harness;
};

TEST_F(NetworkCommands, AnswersTheResponseRecord) {
    for (json extra : {json::object(), json{{"options", nullptr}}, json{{"options", json::object()}}}) {
        json args = {{"method", "get"}, {"url", server_->http("/echo?sc=k%3Dv")}};
        args.update(extra);
        auto a = harness.call("http_request", args);
        ASSERT_TRUE(a.ok) << a.value;
        EXPECT_EQ(a.value["status"], 200);
        EXPECT_EQ(a.value["headers"]["content-type"], "application/json");
        EXPECT_EQ(a.value["set_cookie_headers"], json::array({"k=v"}));
        EXPECT_EQ(a.value["isBase64"], false);
        EXPECT_EQ(a.value["size"], a.value["body"].get<std::string>().size());
        EXPECT_TRUE(a.value["elapsed_ms"].is_number_unsigned());
    }
    auto none = harness.call("http_request", {{"method", "GET"}, {"url", server_->http("/status?code=204")}});
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.value.contains("set_cookie_headers"));
}

TEST_F(NetworkCommands, BadArgumentsSendNothing) {
    harness.call("http_request", {{"method", "GET"}, {"url", server_->http("/reset")}});
    const json bad_options[] = {{{"verify_ssl", nullptr}},         {{"timeout_ms", -1}},
                                {{"timeout_ms", 1500.5}},          {{"max_redirects", 4294967296LL}},
                                {{"tls_disabled_protocols", {1}}}, {{"follow_redirects", "yes"}}};
    for (const auto& o : bad_options) {
        auto a = harness.call("http_request", {{"method", "GET"}, {"url", server_->http("/echo")}, {"options", o}});
        EXPECT_FALSE(a.ok) << o;
        EXPECT_EQ(a.value.get<std::string>().rfind("invalid args `options` for command `http_request`", 0), 0u)
            << a.value;
    }
    auto part = harness.call("http_request",
                             {{"method", "POST"}, {"url", server_->http("/echo")}, {"formData", {{{"key", "a"}}}}});
    EXPECT_FALSE(part.ok);
    EXPECT_NE(part.value.get<std::string>().find("type"), std::string::npos) << part.value;
    auto missing = harness.call("http_request", {{"url", server_->http("/echo")}});
    EXPECT_FALSE(missing.ok);
    auto seen = harness.call("http_request", {{"method", "GET"}, {"url", server_->http("/seen")}});
    EXPECT_EQ(json::parse(seen.value["body"].get<std::string>()).size(), 0u);
    // Ignored keys and null texts are fine.
    auto fine =
        harness.call("http_request", {{"method", "GET"},
                                      {"url", server_->http("/echo")},
                                      {"options", {{"account_id", "x"}, {"proxy", nullptr}, {"timeout_ms", 0}}}});
    EXPECT_TRUE(fine.ok) << fine.value;
}

TEST_F(NetworkCommands, CancelDuringHeadAndBodyAndTimeLimit) {
    for (const char* path : {"/hold", "/slow-body"}) {
        std::string id = std::string("req") + path;
        auto fut = std::async(std::launch::async, [&] {
            return harness.call("http_request",
                                {{"method", "GET"}, {"url", server_->http(path)}, {"options", {{"request_id", id}}}});
        });
        for (int i = 0; i < 100 && harness.in_flight() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto c = harness.call("cancel_http_request", {{"requestId", id}});
        EXPECT_TRUE(c.ok);
        EXPECT_TRUE(c.value.is_null());
        auto a = fut.get();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "Request cancelled") << path;
        EXPECT_EQ(harness.in_flight(), 0u);
        EXPECT_TRUE(harness.call("cancel_http_request", {{"requestId", id}}).value.is_null());
    }
    auto slow = harness.call(
        "http_request",
        {{"method", "GET"}, {"url", server_->http("/hold")}, {"options", {{"timeout_ms", 300}, {"request_id", "t"}}}});
    EXPECT_FALSE(slow.ok);
    EXPECT_TRUE(slow.value.get<std::string>().ends_with("timed out")) << slow.value;
    EXPECT_EQ(harness.in_flight(), 0u);
}

// A listener that never accepts: connections wait in its queue, unanswered.
struct SilentPeer {
    SilentPeer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 128);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    }
    ~SilentPeer() { close(fd); }
    int fd;
    std::string url;
};

TEST_F(NetworkCommands, AnyNumberAtOnceOnFourWorkersEachCancellable) {
    BasicNetworkAreas<PooledApp> pooled;
    constexpr int kCalls = 24;
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < kCalls; ++i)
        answers.push_back(pooled.start("http_request", {{"method", "GET"},
                                                        {"url", server_->http("/hold")},
                                                        {"options", {{"request_id", "r" + std::to_string(i)}}}}));
    // All of them are under way and filed, none queued behind another.
    for (int i = 0; i < 500 && pooled.in_flight() < kCalls; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(pooled.in_flight(), static_cast<std::size_t>(kCalls));
    // The workers stay free for other work meanwhile.
    std::promise<void> ran;
    pooled.app.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
    for (int i = 0; i < kCalls; ++i) pooled.call("cancel_http_request", {{"requestId", "r" + std::to_string(i)}});
    for (auto& f : answers) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(f.get().value, "Request cancelled");
    }
    EXPECT_EQ(pooled.in_flight(), 0u);
}

// The page that made a request went away (its socket closed): the request
// stops and its connection to a server that never answers is closed, now
// and not at the server's leisure.
TEST_F(NetworkCommands, ARequestWhosePageWentAwayClosesItsConnection) {
    SilentPeer peer;
    auto gone = std::make_shared<platform::PageConnection>();
    auto answer = harness.start("http_request", {{"method", "GET"}, {"url", peer.url}}, gone);
    int conn = ::accept(peer.fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    gone->close();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get().value, "Request cancelled");
    // The program's end of the connection closes: the peer reads its end.
    pollfd p{conn, POLLIN, 0};
    char buf[4096];
    ssize_t n = 1;
    while (n > 0 && ::poll(&p, 1, 10000) == 1) n = ::recv(conn, buf, sizeof buf, 0);
    EXPECT_EQ(n, 0);
    ::close(conn);
    // A call of a page already gone sends nothing.
    auto late = harness.start("http_request", {{"method", "GET"}, {"url", peer.url}}, gone);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(late.get().value, "Request cancelled");
}

// Two applications in one process: the exit of one ends its own requests
// still waiting, with or without a request id, and every later one, and
// leaves the other's waiting until it is cancelled there.
TEST_F(NetworkCommands, OneApplicationsExitLeavesAnothersRequests) {
    NetworkAreas other;
    const cmd::AreaAttach network[] = {{"network", &areas::attach_network}};
    const auto areas = lib::collect_areas(network);
    ASSERT_FALSE(areas.steps.on_exit.empty());
    const json held = {{"method", "GET"}, {"url", server_->http("/hold")}};
    auto mine = harness.start("http_request", held);
    auto mine_unnamed = harness.start("http_request", held);
    json named = held;
    named["options"] = {{"request_id", "theirs"}};
    auto theirs = other.start("http_request", named);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto calls = [](NetworkAreas& b) { return b.app.state<infrastructure::http::InFlightRequests>().calls()->size(); };
    while ((calls(harness) < 2 || calls(other) < 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(calls(harness), 2u);
    ASSERT_EQ(calls(other), 1u);

    for (const auto& [order, step] : areas.steps.on_exit) step(harness.app);
    for (auto* f : {&mine, &mine_unnamed}) {
        ASSERT_EQ(f->wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(f->get().value, "Request cancelled");
    }
    EXPECT_EQ(harness.call("http_request", {{"method", "GET"}, {"url", server_->http("/echo")}}).value,
              "Request cancelled");
    // The other application's request still waits, and its own calls still go out.
    EXPECT_EQ(theirs.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(other.call("http_request", {{"method", "GET"}, {"url", server_->http("/echo")}}).value["status"], 200);
    other.call("cancel_http_request", {{"requestId", "theirs"}});
    ASSERT_EQ(theirs.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(theirs.get().value, "Request cancelled");
}

TEST_F(NetworkCommands, TheAnswerKeepsTheRecordsKeyOrder) {
    infrastructure::http::HttpResponse r;
    r.status = 201;
    r.headers = {{"x-b", "2"}, {"content-type", "text/plain"}};
    r.set_cookie_headers = {"a=1"};
    r.body = "hi";
    r.elapsed_ms = 7;
    r.size = 2;
    EXPECT_EQ(infrastructure::http::http_response_to_json(std::move(r)).dump(),
              R"({"status":201,"headers":{"content-type":"text/plain","x-b":"2"},"set_cookie_headers":["a=1"],)"
              R"("body":"hi","isBase64":false,"elapsed_ms":7,"size":2})");
}

// The answer's text is written directly; it is exactly what dumping the record gives, for every kind of body.
TEST_F(NetworkCommands, TheAnswerTextIsTheRecordsJson) {
    struct Case {
        const char* name;
        std::string body;
        bool base64;
        std::vector<std::string> cookies;
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::vector<Case> cases = {
        {"empty", "", false, {}},
        {"quotes, backslashes and slashes", R"({"a":"b\"c/d"})", false, {"s=1; Path=/"}},
        {"every control character and DEL", controls + "\x7f", false, {}},
        {"text beyond ASCII", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", false, {}},
        {"bytes that are not UTF-8 are replaced", "a\xff\xfe b \xc3", false, {}},
        {"a Base64 body", "AAEC/w==", true, {"a=1", "b=2"}},
        {"a long body with escapes throughout",
         std::string(300000, 'x') + "\"\n" + std::string(300000, 'y'),
         false,
         {}},
    };
    for (const auto& c : cases) {
        auto make = [&] {
            infrastructure::http::HttpResponse r;
            r.status = 404;
            r.headers = {{"x-b", "\"2\"\xff"}, {"content-type", "text/plain"}};
            r.set_cookie_headers = c.cookies;
            r.body = c.body;
            r.is_base64 = c.base64;
            r.elapsed_ms = 12345678901ull;
            r.size = c.body.size();
            return r;
        };
        const auto expected = infrastructure::http::http_response_to_json(make()).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        EXPECT_EQ(infrastructure::http::http_response_json_text(make()), expected) << c.name;
    }
}

// The program itself, in the browser shell, ended by SIGTERM while a
// request waits on a server that never answers.
TEST_F(NetworkCommands, SigtermEndsTheProgramPromptlyWithARequestPending) {
    std::filesystem::path exe = std::filesystem::path(BREVANE_BINARY_DIR) / "src" / "brevane";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "the program is not built";
    platform::test_support::TempDir home;
    const std::string h = home.path().string();
    const std::string url_file = h + "/url";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_DATA_HOME", h.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(exe.c_str(), "brevane", "--browser", ("--print-url-file=" + url_file).c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{pid};
    std::string page;
    for (int i = 0; i < 200 && page.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(url_file) >> page;
    }
    ASSERT_FALSE(page.empty()) << "the program did not start";
    // The printed address is http://127.0.0.1:PORT/?launch=ID#secret=SECRET.
    const std::string base = page.substr(0, page.find("/?"));
    const std::string secret = page.substr(page.find("secret=") + 7);
    SilentPeer silent;
    json args = {{"method", "GET"}, {"url", silent.url}, {"options", {{"timeout_ms", 60000}}}};
    auto pending = std::async(std::launch::async, [&] {
        infrastructure::http::CancelToken token;
        infrastructure::http::HttpRequestOptions o;
        o.disable_cookie_jar = true;
        o.timeout_ms = 20000;
        return infrastructure::http::execute_http_request(
            o,
            {"POST", base + "/ipc/http_request", args.dump(), std::nullopt,
             std::map<std::string, std::string>{{"Content-Type", "application/json"}, {"X-Brevane-Secret", secret}}},
            [] { return std::expected<infrastructure::http::DbLease, std::string>(std::unexpected("no jar")); }, token);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - start;
    reap.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    auto answer = pending.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::parse(answer->body), json({{"ok", false}, {"error", "Request cancelled"}}));
}

TEST_F(NetworkCommands, CancelDuringConnect) {
    // A listener whose accept queue is full leaves new connections pending.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    listen(fd, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    auto fut = std::async(std::launch::async, [&] {
        return harness.call("http_request", {{"method", "GET"}, {"url", url}, {"options", {{"request_id", "c"}}}});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    harness.call("cancel_http_request", {{"requestId", "c"}});
    auto r = fut.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Request cancelled");
    for (int c : fillers) close(c);
    close(fd);
}

TEST_F(NetworkCommands, JarPersistsPerAccountAndHonoursAllowedDomains) {
    auto req = [&](const std::string& path, json options) {
        auto a = harness.call("http_request", {{"method", "GET"}, {"url", server_->http(path)}, {"options", options}});
        EXPECT_TRUE(a.ok) << a.value;
        return json::parse(a.value["body"].get<std::string>());
    };
    auto cookie_of = [](const json& rec) {
        const auto& h = rec["headers"];
        for (std::size_t i = 0; i + 1 < h.size(); i += 2)
            if (strcasecmp(h[i].get<std::string>().c_str(), "cookie") == 0) return h[i + 1].get<std::string>();
        return std::string();
    };
    req("/echo?sc=sid%3Da1", {{"accountId", "acct-a"}});
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-a"}})), "sid=a1");
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-b"}})), "");
    EXPECT_EQ(cookie_of(req("/echo", json::object())), "");
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-a"}, {"disable_cookie_jar", true}})), "");
    // The rows are in the database file, under the account.
    auto n = (*harness.state->db).scalar_int("SELECT count(*) FROM cookies WHERE account_id = 'acct-a'");
    EXPECT_EQ(n.value_or(-1), 1);
    // With an allowed-domain list, other hosts' cookies are not kept.
    EXPECT_TRUE(harness.call("set_cookie_allowed_domains", {{"domains", {"example.org"}}, {"accountId", "acct-b"}}).ok);
    req("/echo?sc=x%3D1", {{"accountId", "acct-b"}});
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-b"}})), "");
    EXPECT_TRUE(harness.call("set_cookie_allowed_domains", {{"domains", {"127.0.0.1"}}, {"accountId", "acct-b"}}).ok);
    req("/echo?sc=x%3D1", {{"accountId", "acct-b"}});
    EXPECT_EQ(cookie_of(req("/echo", {{"accountId", "acct-b"}})), "x=1");
}

TEST(InFlightRequests, APrefixCancelsTheRequestsUnderItAndThoseThatComeAfter) {
    infrastructure::http::InFlightRequests in_flight;
    std::vector<std::string> cancelled;
    auto add = [&](const std::string& id) { in_flight.add(id, [&cancelled, id] { cancelled.push_back(id); }); };
    add("mcp-call:a:1");
    add("mcp-call:a:2");
    add("mcp-call:ab:1");  // another call whose id begins the same way
    add("plain");
    in_flight.cancel_prefixed("mcp-call:a:");
    EXPECT_EQ(cancelled, (std::vector<std::string>{"mcp-call:a:1", "mcp-call:a:2"}));
    EXPECT_EQ(in_flight.size(), 2u);
    // A request of that call whose command was still on its way stops as it comes.
    add("mcp-call:a:3");
    EXPECT_EQ(cancelled.back(), "mcp-call:a:3");
    EXPECT_EQ(in_flight.size(), 2u);
    add("mcp-call:b:1");
    EXPECT_EQ(in_flight.size(), 3u);
}

}  // namespace
}  // namespace brevane_lib::presentation::commands
