// Applying what the team server sends: a whole-workspace snapshot of 10,000
// entities into an empty workspace, and a batch of 1,000 published changes
// over an existing one. Run by hand: build with -DBREVANE_BENCH=ON, then
// build/bench/sync/brevane_sync_bench. Targets: snapshot under 2 s, batch
// under 300 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/sync/sync_ops.hpp"

namespace db = brevane_lib::infrastructure::db;
namespace ss = brevane_lib::infrastructure::sync;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string t = (fs::temp_directory_path() / "brevane-sync-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        path = t;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::unique_ptr<db::Connection> open(const fs::path& dir) {
    auto c = db::open_app_database(dir / "brevane.db");
    if (!c) std::abort();
    if (!(*c)->exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('w', 'W', 1, 1)")) std::abort();
    return std::move(*c);
}

json item(int i, int version) {
    // Folders of 50 requests; the children are listed before their folders,
    // as a server that orders by id may send them.
    bool folder = i % 51 == 0;
    json p = {
        {"id", "item-" + std::to_string(i)},
        {"kind", folder ? "folder" : "request"},
        {"name", "Item " + std::to_string(i)},
        {"sortOrder", i},
        {"data",
         {{"method", "GET"}, {"url", "https://api.example.test/" + std::to_string(i)}, {"headers", json::array()}}},
        {"version", version}};
    if (!folder) p["parentId"] = "item-" + std::to_string(i - i % 51);
    return p;
}

// 10,000 entities: 8,000 items, 1,000 environments of five variables, 1,000 snapshots.
json snapshot() {
    json s = {{"version", 1}, {"items", json::array()}, {"environments", json::array()}, {"snapshots", json::array()}};
    for (int i = 7999; i >= 0; --i) s["items"].push_back(item(i, 1));
    for (int i = 0; i < 1000; ++i) {
        json vars = json::array();
        for (int v = 0; v < 5; ++v)
            vars.push_back({{"key", "k" + std::to_string(v)}, {"value", "v"}, {"sortOrder", v}});
        s["environments"].push_back({{"id", "env-" + std::to_string(i)},
                                     {"name", "Env"},
                                     {"isGlobal", false},
                                     {"sortOrder", i},
                                     {"variables", vars}});
        s["snapshots"].push_back({{"id", "snap-" + std::to_string(i)},
                                  {"requestId", "item-" + std::to_string(i * 8 + 1)},
                                  {"name", "S"},
                                  {"method", "GET"},
                                  {"url", "u"},
                                  {"status", 200},
                                  {"data", "{\"body\":\"ok\"}"},
                                  {"createdAt", 1}});
    }
    return s;
}

void BM_ImportSnapshot10k(benchmark::State& state) {
    auto snap = ss::read_workspace_payload_arg(snapshot());
    if (!snap) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        Folder dir;
        auto c = open(dir.path);
        state.ResumeTiming();
        auto r = ss::import_snapshot(*c, "w", *snap, 10);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_ImportSnapshot10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyPublished1k(benchmark::State& state) {
    auto snap = ss::read_workspace_payload_arg(snapshot());
    if (!snap) std::abort();
    std::vector<ss::ChangeEntryArg> batch;
    for (int i = 999; i >= 0; --i) {
        ss::ChangeEntryArg c;
        c.seq = i;
        c.entity_type = "item";
        c.entity_id = "item-" + std::to_string(8000 + i);  // new items, children first
        c.action = "updated";
        c.payload = item(8000 + i, 2);
        c.actor_id = "someone";
        c.updated_at = "2026-01-02T03:04:05Z";
        batch.push_back(std::move(c));
    }
    for (auto _ : state) {
        state.PauseTiming();
        Folder dir;
        auto c = open(dir.path);
        if (!ss::import_snapshot(*c, "w", *snap, 10)) std::abort();
        state.ResumeTiming();
        auto r = ss::apply_published(*c, "w", batch, "me", 20);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_ApplyPublished1k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
