// http_request through the dispatcher against nginx on loopback, compared
// with curl; and the peak memory of a 100 MB body.
// Run: brevane_http_bench [runs]   (needs nginx and curl)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "infrastructure/db/connection.hpp"
#include "lib/area.hpp"
#include "lib/dispatch.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "support/runtime/app_state.hpp"
#include "support/runtime/test_support/fake_app.hpp"

using namespace brevane_lib;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

int free_port() {
    for (int p = 20000 + getpid() % 20000;; ++p) {
        std::string cmd = "ss -ltn | grep -q ':" + std::to_string(p) + " '";
        if (std::system(cmd.c_str()) != 0) return p;
    }
}

struct Nginx {
    platform::test_support::TempDir dir;
    int port = free_port();
    Nginx() {
        auto root = dir.path() / "www";
        std::filesystem::create_directories(root);
        std::ofstream(root / "small.txt") << "hello";
        for (auto [name, mb] : {std::pair{"10mb.bin", 10}, std::pair{"100mb.bin", 100}}) {
            std::ofstream f(root / name, std::ios::binary);
            std::string chunk(1 << 20, 'a');
            for (int i = 0; i < mb; ++i) f << chunk;
        }
        std::ofstream(dir.path() / "nginx.conf")
            << "daemon on; master_process on; worker_processes 1; pid " << (dir.path() / "nginx.pid").string()
            << "; error_log " << (dir.path() / "error.log").string() << ";\n"
            << "events { worker_connections 64; }\nhttp { access_log off; client_body_temp_path " << dir.path().string()
            << "; proxy_temp_path " << dir.path().string() << "; fastcgi_temp_path " << dir.path().string()
            << "; uwsgi_temp_path " << dir.path().string() << "; scgi_temp_path " << dir.path().string()
            << ";\n server { listen 127.0.0.1:" << port << "; root " << root.string() << "; } }\n";
        std::string cmd = "nginx -p " + dir.path().string() + " -c " + (dir.path() / "nginx.conf").string() + " 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("nginx did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Nginx() {
        std::string cmd =
            "nginx -p " + dir.path().string() + " -c " + (dir.path() / "nginx.conf").string() + " -s stop 2>/dev/null";
        (void)std::system(cmd.c_str());
    }
    std::string url(const std::string& f) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + f; }
};

struct NetworkArea {
    platform::test_support::TempDir dir;
    brevane_test::FakeApp app;
    lib::CommandTable table;
    NetworkArea() {
        auto db = infrastructure::db::open_app_database(dir.path() / "b.db");
        if (!db) throw std::runtime_error(db.error());
        app.manage(std::make_shared<support::runtime::AppState>(std::move(*db)));
        lib::attach_areas(table, &app, {"network"});
    }
    std::size_t get(const std::string& url) {
        std::promise<json> p;
        auto f = p.get_future();
        platform::Invocation inv;
        inv.cmd = "http_request";
        inv.args = {{"method", "GET"}, {"url", url}};
        inv.app = &app;
        inv.respond = [&p](bool ok, json v) {
            if (!ok) std::cerr << "error: " << v << "\n";
            p.set_value(std::move(v));
        };
        lib::invoke_dispatch(table, inv);
        json v = f.get();
        app.join();
        return v.is_object() ? v["size"].get<std::size_t>() : 0;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    Nginx nginx;
    NetworkArea area;
    std::printf("%-10s %14s %14s %14s %8s\n", "body", "http_request", "curl (wall)", "curl (own)", "vs own");
    for (const char* file : {"small.txt", "10mb.bin"}) {
        std::vector<double> ours, curl_wall, curl_own;
        area.get(nginx.url(file));  // warm up
        for (int i = 0; i < runs; ++i) {
            auto t = Clock::now();
            area.get(nginx.url(file));
            ours.push_back(ms_since(t));
            std::string cmd = "curl -s -o /dev/null -w '%{time_total}' " + nginx.url(file);
            t = Clock::now();
            FILE* p = popen(cmd.c_str(), "r");
            double secs = 0;
            if (p && std::fscanf(p, "%lf", &secs) == 1) curl_own.push_back(secs * 1000);
            if (p) pclose(p);
            curl_wall.push_back(ms_since(t));
        }
        double o = median(ours), w = median(curl_wall), c = median(curl_own);
        std::printf("%-10s %12.2fms %12.2fms %12.2fms %8.2f\n", file, o, w, c, o / c);
    }
    // Peak memory in a child of its own so earlier runs do not count.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        NetworkArea b;
        long before = max_rss_kb();
        std::size_t size = b.get(nginx.url("100mb.bin"));
        long after = max_rss_kb();
        double body_mb = size / 1048576.0;
        double peak_mb = (after - before) / 1024.0;
        std::printf("100 MB body: %.1f MiB received, peak memory growth %.1f MiB (%.2fx the body)\n", body_mb, peak_mb,
                    peak_mb / body_mb);
        std::fflush(stdout);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return 0;
}
