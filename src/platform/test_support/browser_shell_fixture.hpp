#pragma once

// The browser shell started for a test on a fresh data folder, with commands
// that record what they are asked and where they ran; the page, HTTP bridge
// and bridge-socket tests share it.

#include "platform/browser/browser_shell.hpp"
#include "support/net/test_support/raw_client.hpp"

#include <brotli/encode.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/call_body.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace http = boost::beast::http;
namespace asio = boost::asio;
using namespace brevane_lib::platform;
using nlohmann::json;

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_history_calls{0};
// The threads that carried out calls: bookkeeping ones, and the others.
std::mutex g_threads_m;
std::set<std::thread::id> g_inline_threads, g_pool_threads;
// A call that waits for its caller to go: it is told once its socket closes.
std::mutex g_waiting_m;
std::shared_ptr<PageConnection> g_waiting_gone;
std::shared_ptr<std::promise<void>> g_waiting_seen, g_waiting_stopped;

// The settings, as the fixture's commands keep them. While `g_settings_hold`
// is set, a write tells `g_settings_write_started` and waits for it.
std::mutex g_settings_m;
std::map<std::string, std::string> g_settings;
std::shared_future<void> g_settings_hold;
std::shared_ptr<std::promise<void>> g_settings_write_started;

// A raw loopback client: what a hostile or slow local user does byte by byte.
using Raw = brevane_lib::support::net::testing::Raw;

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t resident_bytes() {
    std::ifstream f("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    f >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A script as the program stores it: compressed with Brotli.
const std::string& big_script() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; i < 2000; ++i)
            t += "export const v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
        return t;
    }();
    return text;
}
const std::string& big_script_br() {
    static const std::string stored = [] {
        const std::string& t = big_script();
        std::string out(BrotliEncoderMaxCompressedSize(t.size()), '\0');
        std::size_t n = out.size();
        BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, t.size(), reinterpret_cast<const std::uint8_t*>(t.data()), &n,
                              reinterpret_cast<std::uint8_t*>(out.data()));
        out.resize(n);
        return out;
    }();
    return stored;
}

struct Fixture : ::testing::Test {
    brevane_config::AppContext ctx = brevane_config::build_app_context(brevane_config::UiFileTable(
        std::vector<brevane_config::EmbeddedFile>{{"index.html", "<!doctype html>ui"},
                                                  {"assets/app.js", "js()"},
                                                  {"assets/big.js", big_script_br(), true, big_script().size()}}));
    std::unique_ptr<Application> app;
    std::unique_ptr<browser::BrowserShell> shell;

    void SetUp() override {
        AppHooks hooks;
        hooks.runs_inline = [](std::string_view cmd) { return cmd == "mcp_call_started"; };
        hooks.order_line = [](std::string_view cmd) -> std::string_view {
            if (cmd == "get_settings" || cmd == "set_settings") return "settings";
            return cmd == "app_auth_load_tokens" ? "app_auth" : std::string_view{};
        };
        hooks.command_handler = [](Invocation& inv) {
            if (inv.cmd == "set_settings") {
                std::shared_future<void> hold;
                std::shared_ptr<std::promise<void>> started;
                {
                    std::lock_guard l(g_settings_m);
                    hold = g_settings_hold;
                    started = std::exchange(g_settings_write_started, nullptr);
                }
                if (started) started->set_value();
                if (hold.valid()) hold.wait();
                std::lock_guard l(g_settings_m);
                g_settings[inv.args.value("key", "")] = inv.args.value("value", "");
                inv.respond(true, nullptr);
                return true;
            }
            if (inv.cmd == "get_settings") {
                std::lock_guard l(g_settings_m);
                auto it = g_settings.find(inv.args.value("key", ""));
                inv.respond(true, it == g_settings.end() ? json(nullptr) : json(it->second));
                return true;
            }
            if (inv.cmd == "app_auth_load_tokens") {
                inv.respond(true, json{{"accessToken", "t"}});
                return true;
            }
            if (inv.cmd == "mcp_call_started") {
                {
                    std::lock_guard l(g_threads_m);
                    g_inline_threads.insert(std::this_thread::get_id());
                }
                inv.respond(true, json{{"inline", inv.args}});
                return true;
            }
            if (inv.cmd == "load_items") {
                std::lock_guard l(g_threads_m);
                g_pool_threads.insert(std::this_thread::get_id());
            }
            if (inv.cmd == "load_history") {  // a task: answered later from a worker
                g_history_calls++;
                auto respond = inv.respond;
                inv.app->spawn([respond] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    respond(false, "history failed");
                });
                return true;
            }
            if (inv.cmd == "delete_history") throw std::runtime_error("body threw");
            if (inv.cmd == "clear_history") {  // outgoing work that never ends by itself
                std::lock_guard l(g_waiting_m);
                g_waiting_gone = inv.connection;
                auto respond = inv.respond;
                auto stopped = g_waiting_stopped;
                if (inv.connection)
                    inv.connection->on_gone([respond, stopped] {
                        respond(false, "Request cancelled");
                        stopped->set_value();
                    });
                g_waiting_seen->set_value();
                return true;
            }
            if (inv.cmd != "load_items") return false;
            if (auto n = inv.args.value("copies", 0); n > 0) {  // an answer longer than its call
                json list = json::array();
                for (int i = 0; i < n; ++i) list.push_back(inv.args["items"]);
                inv.respond(true, json{{"copies", list}});
                return true;
            }
            if (inv.args.value("asText", false)) {  // an answer already written as JSON text, in key order
                nlohmann::ordered_json text{{"echo", inv.args}, {"window", inv.window_label}};
                inv.respond(true, json_text_answer(text.dump()));
                return true;
            }
            inv.respond(true, json{{"echo", inv.args}, {"window", inv.window_label}});
            return true;
        };
        app = std::make_unique<Application>(ctx, hooks, AppPaths{}, std::vector<std::string>{"brevane"});
        app->add_window(std::make_shared<VirtualWindow>("main", 1200, 800, 1000, 700));
        restart(browser::BrowserShellOptions{});
    }
    void restart(browser::BrowserShellOptions options) {
        if (shell) {
            shell->stop();
            app->attach_shell(nullptr);
        }
        shell = std::make_unique<browser::BrowserShell>(*app, std::move(options));
        app->attach_shell(shell.get());
        ASSERT_TRUE(shell->start());
    }
    void TearDown() override {
        shell->stop();
        app->attach_shell(nullptr);
    }

    std::string host() const { return shell->host(); }

    http::response<http::string_body> send(http::verb verb, const std::string& target, const std::string& body = "",
                                           std::map<std::string, std::string> headers = {}) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address(shell->address()), shell->port()});
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host());
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = body;
        req.prepare_payload();
        http::write(s, req);
        boost::beast::flat_buffer b;
        http::response<http::string_body> res;
        http::read(s, b, res);
        return res;
    }
    json ipc(const std::string& cmd_encoded, const std::string& body = "{}") {
        auto r = send(http::verb::post, "/ipc/" + cmd_encoded, body, {{"X-Brevane-Secret", shell->secret()}});
        EXPECT_EQ(r.result_int(), 200) << r.body();
        return json::parse(r.body());
    }
};

}  // namespace
