// The engine against a server that answers with exact bytes: cut bodies,
// stalls, and what the figures must say about them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include <zlib.h>

#include <filesystem>

#include "engine/engine.hpp"
#include "test_support/nginx.hpp"
#include "test_support/raw_server.hpp"

using namespace brevane_meter;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
metrics::Snapshot run_budget(const std::string& url, engine::Options o, int users, metrics::Aggregator& agg,
                             const std::string& method = "GET", const std::string& body = "") {
    engine::Engine eng(o, {{method, url, {}, body}}, agg);
    // A run that asks for the built-in path must get it: otherwise it tests libcurl twice.
    if (o.path == engine::Path::Builtin) EXPECT_EQ(eng.path(), engine::Path::Builtin) << eng.builtin_refused();
    auto ctx = base::Context::make();
    eng.start(ctx);
    eng.set_target_users(users);
    EXPECT_TRUE(eng.done()->wait_for(30s)) << "budget never spent";
    eng.stop();
    return agg.snapshot();
}

std::string gzip(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const auto rank = std::max<size_t>(1, static_cast<size_t>(std::ceil(q / 100.0 * double(v.size()))));
    return v[rank - 1];
}
}  // namespace

TEST(EngineWire, WorkersFollowTheCoresTheProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    std::vector<int> allowed;
    for (int c = 0; c < CPU_SETSIZE && allowed.size() < 2; ++c)
        if (CPU_ISSET(c, &before)) allowed.push_back(c);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c : allowed) CPU_SET(c, &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const int pinned = engine::usable_cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(pinned, static_cast<int>(allowed.size()));
    EXPECT_EQ(engine::usable_cores(), CPU_COUNT(&before));
}

// Every case runs on both HTTP paths and must give the same figures on each.
class EnginePaths : public ::testing::TestWithParam<engine::Path> {};
INSTANTIATE_TEST_SUITE_P(Both, EnginePaths, ::testing::Values(engine::Path::Curl, engine::Path::Builtin),
                         [](const auto& info) { return info.param == engine::Path::Curl ? "curl" : "builtin"; });

TEST_P(EnginePaths, AnswersOnTheWireGiveExactFigures) {
    const std::string big(10000, 'x');
    const std::string huge(300000, 'h');
    const std::string text = std::string(3000, 'a') + "tail";
    const std::string dead = "http://127.0.0.1:" + std::to_string(meter_testing::free_port()) + "/gone";
    // A redirect of a request with the 5-byte body "hello": the next hop must
    // come with the method `then`, and with the body (and its length) or with
    // neither body nor Content-Type.
    auto sends_on = [](std::string first, int status, std::string then, bool with_body) {
        return [=](const std::string& head, int64_t) {
            const std::string lines = head + "\r\n";  // the head comes without its last line's end
            const bool length = lines.find("\r\nContent-Length: 5\r\n") != std::string::npos;
            const bool type = lines.find("\r\nContent-Type:") != std::string::npos;
            if (head.starts_with(first + " /hop ") && length)
                return meter_testing::RawReply{meter_testing::RawServer::answer(status, "", "Location: /land\r\n")};
            if (head.starts_with(then + " /land ") && length == with_body && (with_body || !type))
                return meter_testing::RawReply{meter_testing::RawServer::answer(200, "landed")};
            return meter_testing::RawReply{
                meter_testing::RawServer::answer(400, "lost: " + head.substr(0, head.find('\r')))};
        };
    };
    struct Case {
        const char* name;
        std::function<meter_testing::RawReply(const std::string& head, int64_t i)> reply;
        int64_t budget;
        int users;
        int64_t success, failed, bytes;
        std::string status, sample;
        int64_t max_connections;  // 0: not judged
        const char* method = "GET";
        const char* body = "";
    } cases[] = {
        {"keep-alive reuses one connection per user",
         [](auto&, auto) { return meter_testing::RawReply{meter_testing::RawServer::answer(200, "ok")}; }, 300, 4, 300,
         0, 600, "200", "ok", 4},
        {"server closes after every answer, saying so",
         [](auto&, auto) {
             return meter_testing::RawReply{meter_testing::RawServer::answer(200, "bye", "Connection: close\r\n"),
                                            true};
         },
         60, 3, 60, 0, 180, "200", "bye", 0},
        {"server closes kept connections without a word",
         [](auto&, int64_t i) {
             return meter_testing::RawReply{meter_testing::RawServer::answer(200, "idle"), i % 3 == 2};
         },
         90, 3, 90, 0, 360, "200", "idle", 0},
        {"body cut short by the close counts what came (Content-Length 1000, 300 bytes)",
         [](auto&, auto) {
             return meter_testing::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'b'),
                                            true};
         },
         6, 2, 6, 0, 1800, "200", std::string(300, 'b'), 0},
        {"chunked body",
         [](auto&, auto) {
             return meter_testing::RawReply{
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n"};
         },
         40, 2, 40, 0, 440, "200", "hello world", 2},
        {"body that runs to the close",
         [](auto&, auto) {
             return meter_testing::RawReply{"HTTP/1.1 200 OK\r\n\r\nuntil close", true};
         },
         10, 2, 10, 0, 110, "200", "until close", 0},
        {"large body: counted whole, 4096 bytes kept",
         [&](auto&, auto) { return meter_testing::RawReply{meter_testing::RawServer::answer(200, big)}; }, 20, 2, 20, 0,
         200000, "200", std::string(4096, 'x'), 2},
        {"bodies of many reads past the kept part, each followed by the next answer on the same connection",
         [&](auto&, auto) { return meter_testing::RawReply{meter_testing::RawServer::answer(200, huge)}; }, 6, 2, 6, 0,
         6 * 300000, "200", std::string(4096, 'h'), 2},
        {"large body cut short by the close past the kept part (Content-Length 100000, 50000 bytes)",
         [](auto&, auto) {
             return meter_testing::RawReply{
                 "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 'c'), true};
         },
         4, 2, 4, 0, 4 * 50000, "200", std::string(4096, 'c'), 0},
        {"gzip answers are counted decoded",
         [&](auto& head, auto) {
             const bool offered = head.find("\r\nAccept-Encoding: gzip") != std::string::npos;
             return meter_testing::RawReply{
                 offered ? meter_testing::RawServer::answer(200, gzip(text), "Content-Encoding: gzip\r\n")
                         : meter_testing::RawServer::answer(400, "gzip was not offered")};
         },
         10, 1, 10, 0, 10 * 3004, "200", text.substr(0, 4096), 1},
        {"an interim answer before the real one",
         [](auto&, auto) {
             return meter_testing::RawReply{"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                                            meter_testing::RawServer::answer(200, "late")};
         },
         10, 1, 10, 0, 40, "200", "late", 1},
        {"redirects are followed to the last answer",
         [](auto& head, auto) {
             if (head.starts_with("GET /hop "))
                 return meter_testing::RawReply{meter_testing::RawServer::answer(302, "moved", "Location: /land\r\n")};
             return meter_testing::RawReply{meter_testing::RawServer::answer(200, "landed")};
         },
         20, 2, 20, 0, 120, "200", "landed", 2},
        {"a relative redirect is read against the URL of the hop that gave it",
         [](auto& head, auto) {
             if (head.starts_with("GET /hop "))
                 return meter_testing::RawReply{meter_testing::RawServer::answer(307, "see", "Location: /a/b\r\n")};
             if (head.starts_with("GET /a/b "))
                 return meter_testing::RawReply{meter_testing::RawServer::answer(302, "moved", "Location: c\r\n")};
             if (head.starts_with("GET /a/c "))
                 return meter_testing::RawReply{meter_testing::RawServer::answer(200, "landed")};
             return meter_testing::RawReply{meter_testing::RawServer::answer(400, "lost: " + head.substr(0, 12))};
         },
         9, 2, 9, 0, 54, "200", "landed", 2},
        {"a redirected HEAD stays a HEAD",
         [](auto& head, auto) {
             if (head.starts_with("HEAD /hop "))
                 return meter_testing::RawReply{meter_testing::RawServer::answer(301, "", "Location: /land\r\n")};
             if (head.starts_with("HEAD /land "))
                 return meter_testing::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
             return meter_testing::RawReply{meter_testing::RawServer::answer(400, "lost")};
         },
         6, 2, 6, 0, 0, "200", "", 2, "HEAD"},
        {"a 303 sends a PUT on as a GET without its body", sends_on("PUT", 303, "GET", false), 6, 2, 6, 0, 36, "200",
         "landed", 2, "PUT", "hello"},
        {"a 303 sends a POST on as a GET without its body", sends_on("POST", 303, "GET", false), 6, 2, 6, 0, 36, "200",
         "landed", 2, "POST", "hello"},
        {"a 302 sends a POST on as a GET", sends_on("POST", 302, "GET", false), 6, 2, 6, 0, 36, "200", "landed", 2,
         "POST", "hello"},
        {"a 301 keeps a PATCH and its body", sends_on("PATCH", 301, "PATCH", true), 6, 2, 6, 0, 36, "200", "landed", 2,
         "PATCH", "hello"},
        {"a 307 keeps a PUT and its body", sends_on("PUT", 307, "PUT", true), 6, 2, 6, 0, 36, "200", "landed", 2, "PUT",
         "hello"},
        {"a 308 keeps a POST and its body", sends_on("POST", 308, "POST", true), 6, 2, 6, 0, 36, "200", "landed", 2,
         "POST", "hello"},
        {"a redirect to a host that refuses is a failure, not its 3xx",
         [&](auto&, auto) {
             return meter_testing::RawReply{
                 meter_testing::RawServer::answer(302, "moved", "Location: " + dead + "\r\n")};
         },
         3, 1, 0, 3, 0, "", "", 1},
        {"more than ten redirects fail",
         [](auto&, auto) {
             return meter_testing::RawReply{meter_testing::RawServer::answer(301, "", "Location: /hop\r\n")};
         },
         3, 1, 0, 3, 0, "", "", 1},
        {"HEAD answers carry no body",
         [](auto&, auto) { return meter_testing::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}; }, 12, 2,
         12, 0, 0, "200", "", 2, "HEAD"},
        {"400 and above are failures with their status",
         [](auto&, auto) { return meter_testing::RawReply{meter_testing::RawServer::answer(404, "nope")}; }, 8, 2, 0, 8,
         32, "404", "nope", 2},
        {"garbage instead of an answer is a transport failure",
         [](auto&, auto) {
             return meter_testing::RawReply{"SMTP ready\r\n\r\n", true};
         },
         4, 1, 0, 4, 0, "", "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        meter_testing::RawServer srv(c.reply);
        metrics::Aggregator agg;
        auto s = run_budget(srv.url("/hop"), {.max_requests = c.budget, .timeout = 5s, .path = GetParam()}, c.users,
                            agg, c.method, c.body);
        EXPECT_EQ(s.total, c.budget);
        EXPECT_EQ(s.success, c.success);
        EXPECT_EQ(s.failed, c.failed);
        EXPECT_EQ(s.timeouts, 0);
        EXPECT_EQ(s.bytes, c.bytes);
        EXPECT_EQ(s.in_flight, 0);
        if (c.status.empty()) {
            EXPECT_TRUE(s.status.empty());
        } else {
            ASSERT_EQ(s.status.size(), 1u);
            EXPECT_EQ(s.status.begin()->first, c.status);
        }
        if (!c.sample.empty()) {
            ASSERT_FALSE(s.responses.empty());
            EXPECT_EQ(s.responses[0].sample, c.sample);
        }
        if (c.max_connections > 0) EXPECT_LE(srv.connections(), c.max_connections);
    }
}

// Responses fall into groups by status and the first 4 KB of the body, each
// group showing its first response's sample and length, whichever way the
// length became known (Content-Length, or only at the end of a decoded body).
TEST_P(EnginePaths, ResponsesAreGroupedByStatusAndTheFirst4KB) {
    const std::string plain(5000, 'a');
    std::string changed_late = plain, changed_early = plain;
    changed_late[metrics::kKeyPrefix + 44] = 'z';  // after the first 4 KB
    changed_early[300] = 'z';
    const std::string longer(5001, 'a');
    const std::string text = std::string(3000, 'c') + "tail";
    meter_testing::RawServer srv([&](auto&, int64_t i) {
        switch (i % 5) {
            case 0: return meter_testing::RawReply{meter_testing::RawServer::answer(200, plain)};
            case 1: return meter_testing::RawReply{meter_testing::RawServer::answer(200, changed_late)};
            case 2: return meter_testing::RawReply{meter_testing::RawServer::answer(200, longer)};
            case 3: return meter_testing::RawReply{meter_testing::RawServer::answer(200, changed_early)};
            default:
                return meter_testing::RawReply{
                    meter_testing::RawServer::answer(200, gzip(text), "Content-Encoding: gzip\r\n")};
        }
    });
    metrics::Aggregator agg;
    auto s = run_budget(srv.url("/"), {.max_requests = 100, .timeout = 5s, .path = GetParam()}, 2, agg);
    EXPECT_EQ(s.success, 100);
    std::map<char, const metrics::ResponseGroup*> groups;  // by the 301st byte of the sample
    ASSERT_EQ(s.responses.size(), 3u);
    for (auto& g : s.responses) groups[g.sample.at(300)] = &g;
    ASSERT_TRUE(groups.count('a') && groups.count('z') && groups.count('c'));
    EXPECT_EQ(groups['a']->count, 60);
    EXPECT_EQ(groups['a']->sample, plain.substr(0, 4096));
    EXPECT_TRUE(groups['a']->bytes == 5000 || groups['a']->bytes == 5001) << groups['a']->bytes;
    EXPECT_TRUE(groups['a']->truncated);
    EXPECT_EQ(groups['z']->count, 20);
    EXPECT_EQ(groups['z']->sample, changed_early.substr(0, 4096));
    EXPECT_EQ(groups['c']->count, 20);
    EXPECT_EQ(groups['c']->sample, text);
    EXPECT_EQ(s.responses_other, 0);
}

TEST_P(EnginePaths, TimeoutsRefusalsAndTls) {
    // A listener that never answers: every request times out near its deadline.
    int port = 0;
    const int fd = meter_testing::listen_loopback(64, &port);
    {
        metrics::Aggregator agg;
        auto s = run_budget("http://127.0.0.1:" + std::to_string(port) + "/",
                            {.max_requests = 4, .timeout = 200ms, .path = GetParam()}, 4, agg);
        EXPECT_EQ(s.timeouts, 4);
        EXPECT_EQ(s.failed, 4);
        EXPECT_GE(s.latency.min, 190.0);
    }
    ::close(fd);
    {
        metrics::Aggregator agg;
        auto dead = "http://127.0.0.1:" + std::to_string(meter_testing::free_port()) + "/";
        auto s = run_budget(dead, {.max_requests = 10, .path = GetParam()}, 2, agg);
        EXPECT_EQ(s.failed, 10);
        EXPECT_EQ(s.timeouts, 0);
        EXPECT_TRUE(s.status.empty());
    }
    {
        // A name with several addresses: the one that refuses is passed over.
        meter_testing::RawServer srv(
            [](auto&, auto) { return meter_testing::RawReply{meter_testing::RawServer::answer(200, "v4")}; });
        metrics::Aggregator agg;
        const std::string url = "http://localhost:" + srv.url().substr(srv.url().rfind(':') + 1);
        auto s = run_budget(url, {.max_requests = 5, .path = GetParam()}, 1, agg);
        EXPECT_EQ(s.success, 5);
    }

    char t[] = "/tmp/brevane-cert-XXXXXX";
    const std::string cdir = ::mkdtemp(t);
    const std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " + cdir +
                            "/k.pem -out " + cdir + "/c.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    meter_testing::Nginx ng("", "  server { listen 127.0.0.1:@PORT2@ ssl; keepalive_requests 5; ssl_certificate " +
                                    cdir + "/c.pem; ssl_certificate_key " + cdir +
                                    "/k.pem; location / { return 200 \"tls\"; } }\n");
    BREVANE_REQUIRE_NGINX(ng);
    const std::string url = "https://127.0.0.1:" + std::to_string(ng.port2()) + "/";
    metrics::Aggregator strict;
    auto refused = run_budget(url, {.max_requests = 3, .path = GetParam()}, 1, strict);
    EXPECT_EQ(refused.failed, 3);  // self-signed: refused unless certificate checks are off
    EXPECT_TRUE(refused.status.empty());
    metrics::Aggregator loose;
    auto s = run_budget(url, {.max_requests = 40, .insecure = true, .path = GetParam()}, 3, loose);
    EXPECT_EQ(s.success, 40);  // over connections the server closes every fifth answer
    EXPECT_EQ(s.bytes, 120);
    ng.stop();
    EXPECT_EQ(ng.logged_requests(), 40);
    std::filesystem::remove_all(cdir);
}

// A body whose rest stops coming with the connection left open: the deadline
// ends the exchange, and every byte that came counts, also those past the
// kept part that the built-in path drops unread.
TEST_P(EnginePaths, ADeadlineCountsWhatCameOfABodyThatStopped) {
    int port = 0;
    const int fd = meter_testing::listen_loopback(8, &port);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        std::vector<int> open;
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            char buf[4096];
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            const std::string part = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(60000, 's');
            for (size_t off = 0; off < part.size();) {
                const ssize_t n = ::send(c, part.data() + off, part.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            open.push_back(c);  // held open, the rest never sent
        }
        for (int c : open) ::close(c);
    });
    metrics::Aggregator agg;
    auto s = run_budget("http://127.0.0.1:" + std::to_string(port) + "/",
                        {.max_requests = 2, .timeout = 1500ms, .path = GetParam()}, 1, agg);
    stop = true;
    server.join();
    ::close(fd);
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.bytes, 2 * 60000);
    ASSERT_EQ(s.status.size(), 1u);
    EXPECT_EQ(s.status.begin()->first, "200");
}

TEST(EnginePathsAgree, SameFiguresAgainstNginx) {
    meter_testing::Nginx ng("    location /few { keepalive_requests 3; return 200 \"few\"; }\n");
    BREVANE_REQUIRE_NGINX(ng);
    std::vector<httpfile::Request> reqs{{"GET", ng.url("/"), {}, ""},
                                        {"POST", ng.url("/missing"), {{"X-Test", "1"}}, "body"},
                                        {"GET", ng.url("/few"), {}, ""}};
    metrics::Snapshot got[2];
    int k = 0;
    for (auto path : {engine::Path::Curl, engine::Path::Builtin}) {
        metrics::Aggregator agg;
        engine::Engine eng({.max_requests = 3000, .path = path}, reqs, agg);
        EXPECT_EQ(eng.path(), path);
        auto ctx = base::Context::make();
        eng.start(ctx);
        eng.set_target_users(16);
        EXPECT_TRUE(eng.done()->wait_for(30s));
        eng.stop();
        got[k] = agg.snapshot();
        // Groups of equal counts come in no fixed order.
        std::sort(got[k].responses.begin(), got[k].responses.end(),
                  [](const auto& a, const auto& b) { return a.sample < b.sample; });
        ++k;
    }
    for (auto f : {&metrics::Snapshot::total, &metrics::Snapshot::success, &metrics::Snapshot::failed,
                   &metrics::Snapshot::timeouts, &metrics::Snapshot::bytes})
        EXPECT_EQ(got[0].*f, got[1].*f);
    EXPECT_EQ(got[0].status, got[1].status);
    ASSERT_EQ(got[0].responses.size(), got[1].responses.size());
    for (size_t i = 0; i < got[0].responses.size(); ++i) {
        EXPECT_EQ(got[0].responses[i].sample, got[1].responses[i].sample);
        EXPECT_EQ(got[0].responses[i].count, got[1].responses[i].count);
    }
    EXPECT_EQ(got[1].total, 3000);
    EXPECT_EQ(got[1].failed, 1000);
    ng.stop();
    EXPECT_EQ(ng.logged_requests(), 6000);
}

TEST_P(EnginePaths, FixedRateLatencyIncludesTheStallsOfAnOpenSchedule) {
    // 100 requests per second from the start, 400 in all: the schedule runs 4 s. Half a second in, the server holds
    // every answer for 500 ms. An open-loop client would have sent the requests due in that window on time, and each
    // would have waited until the stall ended.
    constexpr double kRate = 100;
    constexpr int64_t kTotal = 400;
    std::mutex mu;
    Clock::time_point first{}, stall_from{}, stall_to{};
    meter_testing::RawServer srv([&](const std::string&, int64_t i) {
        std::lock_guard lk(mu);
        const auto now = Clock::now();
        if (i == 0) first = now;
        if (stall_from == Clock::time_point{} && now - first >= 1500ms) {
            stall_from = now;
            stall_to = now + 500ms;
        }
        meter_testing::RawReply r{meter_testing::RawServer::answer(200, "ok")};
        if (now < stall_to) r.not_before = stall_to;
        return r;
    });
    metrics::Aggregator agg;
    auto s = run_budget(srv.url(), {.max_requests = kTotal, .rate = kRate, .path = GetParam()}, 10, agg);
    ASSERT_EQ(s.total, kTotal);
    ASSERT_NE(stall_from, Clock::time_point{});

    // The open-loop figures: request k is due at first + k / rate.
    std::vector<double> open_ms;
    for (int64_t k = 0; k < kTotal; ++k) {
        const auto due =
            first + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(k) / kRate));
        const double wait = due >= stall_from && due < stall_to
                                ? std::chrono::duration<double, std::milli>(stall_to - due).count()
                                : 0.1;
        open_ms.push_back(wait);
    }
    const double p90 = percentile(open_ms, 90), p99 = percentile(open_ms, 99);
    ASSERT_GT(p90, 50.0);  // the stall is what the tail is made of
    // Timed from the late sends, the p90 would be a fraction of a millisecond.
    // (No upper bound: on a busy machine the client's own lateness is rightly counted too.)
    EXPECT_GE(s.latency.p90, p90 * 0.6) << "open-loop p90 " << p90;
    EXPECT_GE(s.latency.p99, p99 * 0.75) << "open-loop p99 " << p99;
}

// The run's figures are over the time the load ran: their clock starts after
// the users were asked for (not when the aggregator was made, nor when the
// engine started) and no later than the first request reached the server, so
// the requests counted over the elapsed time are the rate the server saw.
TEST_P(EnginePaths, TheRateIsOverTheTimeTheLoadRan) {
    std::mutex mu;
    Clock::time_point first{};
    meter_testing::RawServer srv([&](const std::string&, int64_t i) {
        if (i == 0) {
            std::lock_guard lk(mu);
            first = Clock::now();
        }
        return meter_testing::RawReply{meter_testing::RawServer::answer(200, "ok")};
    });
    metrics::Aggregator agg;  // made, as a run makes it, before anything is set up
    engine::Engine eng({.max_requests = 200, .path = GetParam()}, {{"GET", srv.url(), {}, ""}}, agg);
    auto ctx = base::Context::make();
    eng.start(ctx);
    const auto asked = Clock::now();
    eng.set_target_users(4);
    ASSERT_TRUE(eng.done()->wait_for(30s)) << "budget never spent";
    eng.stop();
    const auto finished = Clock::now();
    agg.set_finished_at(finished);
    const auto s = agg.snapshot();
    ASSERT_EQ(s.total, 200);
    const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::lock_guard lk(mu);
    ASSERT_NE(first, Clock::time_point{});
    EXPECT_LE(s.elapsed_seconds, secs(finished - asked)) << "the clock ran before the users were asked for";
    EXPECT_GE(s.elapsed_seconds, secs(finished - first)) << "the clock started after the first request was sent";
    EXPECT_DOUBLE_EQ(s.rps, double(s.total) / s.elapsed_seconds);
}

// A request carries the headers it was given, its Host, and the offer of gzip
// the client inflates; nothing else is added, on either path, and a header of
// its own replaces the added one of that name.
namespace {
// A request head's header lines, sorted, lower-case names ("host" without its value).
std::vector<std::string> header_lines(const std::string& head) {
    std::vector<std::string> out;
    for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
        const size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        if (line.empty()) break;
        std::string name = line.substr(0, line.find(':'));
        for (auto& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        out.push_back(name + (name == "host" ? "" : ":" + line.substr(line.find(':') + 1)));
        at = end;
    }
    std::sort(out.begin(), out.end());
    return out;
}

const struct HeaderCase {
    const char* what;
    std::vector<httpfile::Header> headers;
    std::vector<std::string> sent;
} header_cases[] = {
    {"no headers of its own", {}, {"accept-encoding: gzip", "host"}},
    {"an Accept and an encoding of its own",
     {{"accept", "application/json"}, {"Accept-Encoding", "identity"}, {"X-Trace", "7"}},
     {"accept: application/json", "accept-encoding: identity", "host", "x-trace: 7"}},
};

// A plan user's one step, sent three times.
struct ThreeSteps final : engine::UserFlow {
    engine::StepRequest req;
    int sent = 0;
    explicit ThreeSteps(engine::StepRequest r) : req(std::move(r)) {}
    engine::Action next(engine::FlowClock::time_point) override {
        engine::Action a;
        if (sent++ == 3) return a;
        a.kind = engine::Action::Kind::Send;
        a.requests.push_back(&req);
        return a;
    }
    bool on_response(size_t, const engine::StepResponse&) override { return false; }
};

// Runs `make` against a server that keeps every request head; three requests are expected.
template <class Make>
void expect_headers_sent(const HeaderCase& c, Make make) {
    SCOPED_TRACE(c.what);
    std::mutex mu;
    std::vector<std::string> heads;
    meter_testing::RawServer srv([&](const std::string& head, int64_t) {
        std::lock_guard lk(mu);
        heads.push_back(head);
        return meter_testing::RawReply{meter_testing::RawServer::answer(200, "ok")};
    });
    metrics::Aggregator agg;
    auto eng = make(srv.url(), agg);
    auto ctx = base::Context::make();
    eng->start(ctx);
    eng->set_target_users(1);
    for (int i = 0; i < 30000 && agg.snapshot().total < 3; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(agg.snapshot().total, 3) << "the requests never went out";
    eng->stop();
    std::lock_guard lk(mu);
    ASSERT_EQ(heads.size(), 3u);
    auto want = c.sent;
    std::sort(want.begin(), want.end());
    for (auto& h : heads) EXPECT_EQ(header_lines(h), want) << h;
}
}  // namespace

TEST_P(EnginePaths, RequestsCarryOnlyTheirOwnHeadersHostAndTheGzipOffer) {
    for (auto& c : header_cases)
        expect_headers_sent(c, [&](const std::string& url, metrics::Aggregator& agg) {
            auto eng =
                std::make_unique<engine::Engine>(engine::Options{.max_requests = 3, .path = GetParam()},
                                                 std::vector<httpfile::Request>{{"GET", url, c.headers, ""}}, agg);
            if (GetParam() == engine::Path::Builtin)
                EXPECT_EQ(eng->path(), engine::Path::Builtin) << eng->builtin_refused();
            return eng;
        });
}

// A plan's steps go by libcurl, which would add an "Accept: */*" of its own.
TEST(EngineWire, PlanStepsCarryOnlyTheirOwnHeadersHostAndTheGzipOffer) {
    for (auto& c : header_cases)
        expect_headers_sent(c, [&](const std::string& url, metrics::Aggregator& agg) {
            engine::Options o{.threads = 1};
            o.flow = [url, &c](int64_t) {
                engine::StepRequest r;
                r.url = url;
                r.headers = c.headers;
                return std::make_unique<ThreeSteps>(std::move(r));
            };
            return std::make_unique<engine::Engine>(o, std::vector<httpfile::Request>{}, agg);
        });
}
