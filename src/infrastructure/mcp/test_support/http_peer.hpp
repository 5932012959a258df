#pragma once
// An HTTP client for the endpoint's tests: one request per connection over
// loopback, the answer split into status, headers and body; and a bridge
// whose page is the test itself.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/mcp/bridge.hpp"
#include "support/net/test_support/raw_client.hpp"

namespace brevane_lib::infrastructure::mcp::testing {

using namespace std::chrono_literals;
using support::net::testing::Raw;

struct Answer {
    int status = 0;
    std::string head, body;
    std::string header(std::string_view name) const {
        auto lower = [](std::string s) {
            for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        auto h = lower(head);
        auto at = h.find("\r\n" + lower(std::string(name)) + ":");
        if (at == std::string::npos) return {};
        auto start = head.find(':', at) + 1;
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
    }
    Json json() const { return Json::parse(body, nullptr, false); }
};

inline Answer split(const std::string& raw) {
    Answer a;
    auto end = raw.find("\r\n\r\n");
    a.head = raw.substr(0, end == std::string::npos ? raw.size() : end);
    if (end != std::string::npos) a.body = raw.substr(end + 4);
    if (raw.size() > 12) a.status = std::atoi(raw.substr(9, 3).c_str());
    return a;
}

// Sends one request and reads until the peer closes (or `until` shows).
inline Answer request(std::uint16_t port, const std::string& method, const std::vector<std::string>& headers,
                      const std::string& body = {}, std::string_view until = {}, std::chrono::milliseconds limit = 5s) {
    Raw c(port);
    std::string text = method + " /mcp HTTP/1.1\r\nConnection: close\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    c.send(text);
    return split(c.read(limit, until));
}

// The page's side of a bridge: records what it was sent.
struct TestPage {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Json>> events;
    bool refuse = false;

    McpBridge::Emit emitter() {
        return [this](std::string_view event, std::string payload) -> std::expected<void, std::string> {
            std::lock_guard l(m);
            if (refuse) return std::unexpected(std::string("no window"));
            events.emplace_back(std::string(event), Json::parse(payload));
            cv.notify_all();
            return {};
        };
    }
    // The n-th event of that name, waited for.
    Json wait_for(const std::string& event, std::size_t n = 0, std::chrono::milliseconds limit = 5s) {
        std::unique_lock l(m);
        Json found;
        cv.wait_for(l, limit, [&] {
            std::size_t seen = 0;
            for (const auto& [e, p] : events)
                if (e == event && seen++ == n) return found = p, true;
            return false;
        });
        return found;
    }
    std::size_t count(const std::string& event) {
        std::lock_guard l(m);
        std::size_t n = 0;
        for (const auto& [e, p] : events) n += e == event;
        return n;
    }
};

}  // namespace brevane_lib::infrastructure::mcp::testing
