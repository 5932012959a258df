// Local database timings: first open, item loads, batch saves, one save in a
// workspace with a long change log, subtree deletion and the legacy copy. Run
// by hand: build with -DBREVANE_BENCH=ON.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"

namespace db = brevane_lib::infrastructure::db;
namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string t = (fs::temp_directory_path() / "brevane-bench-XXXXXX").string();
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
    return std::move(*c);
}

// A tree of `n` items: one collection, folders of 100 requests each.
std::vector<db::SaveItemArgs> tree(int n, const std::string& ws) {
    std::vector<db::SaveItemArgs> out;
    out.push_back({"root", ws, std::nullopt, "folder", "Root", 0, nlohmann::json::object()});
    std::string folder;
    for (int i = 1; i < n; ++i) {
        if (i % 100 == 1) {
            folder = "f" + std::to_string(i);
            out.push_back({folder, ws, std::string("root"), "folder", folder, i, nlohmann::json::object()});
            continue;
        }
        out.push_back({"r" + std::to_string(i), ws, folder, "http", "Request " + std::to_string(i), i,
                       nlohmann::json{{"method", "GET"},
                                      {"url", "https://example.test/" + std::to_string(i)},
                                      {"headers", nlohmann::json::array({{{"key", "a"}, {"value", "b"}}})}}});
    }
    return out;
}

void BM_FirstOpenOfEmptyFolder(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        Folder f;
        st.ResumeTiming();
        auto c = open(f.path);
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_FirstOpenOfEmptyFolder)->Unit(benchmark::kMillisecond);

void BM_LoadItems10k(benchmark::State& st) {
    Folder f;
    auto c = open(f.path);
    if (!db::save_items(*c, tree(10'000, "w"), 1)) std::abort();
    for (auto _ : st) {
        auto items = db::load_items(*c, "w");
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_LoadItems10k)->Unit(benchmark::kMillisecond);

void BM_SaveItems1k(benchmark::State& st) {
    Folder f;
    auto c = open(f.path);
    int round = 0;
    for (auto _ : st) {
        auto batch = tree(1'000, "w" + std::to_string(round++));
        for (auto& a : batch) a.id += "_" + a.workspace_id;
        for (auto& a : batch)
            if (a.parent_id) *a.parent_id += "_" + a.workspace_id;
        auto r = db::save_items(*c, batch, 1);
        if (!r) std::abort();
    }
}
BENCHMARK(BM_SaveItems1k)->Unit(benchmark::kMillisecond);

// One request saved again and again in a workspace whose change log already
// holds a row for each of its items (as after an import, or a long life of
// edits): the save reads the entity's own rows, not the workspace's.
void BM_SaveOneItemBesideChangeLog(benchmark::State& st) {
    Folder f;
    auto c = open(f.path);
    auto items = tree(static_cast<int>(st.range(0)), "w");
    if (!db::save_items(*c, items, 1)) std::abort();
    auto one = items[2];
    int round = 0;
    for (auto _ : st) {
        one.name = "Request " + std::to_string(round++);
        if (!db::save_items(*c, {one}, 2)) std::abort();
    }
}
BENCHMARK(BM_SaveOneItemBesideChangeLog)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);

void BM_DeleteSubtree10k(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        Folder f;
        auto c = open(f.path);
        if (!db::save_items(*c, tree(10'000, "w"), 1)) std::abort();
        // Published, so every node records its deletion.
        if (!c->exec(
                "UPDATE change_log SET pushed_at = 1, published_at = 1;"
                "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
                " SELECT workspace_id, 'item', entity_id, 1, payload FROM change_log;"))
            std::abort();
        st.ResumeTiming();
        if (!db::delete_item_subtree(*c, "root")) std::abort();
    }
}
BENCHMARK(BM_DeleteSubtree10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LegacyBackfill10k(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        Folder f;
        {
            auto c = db::Connection::open(f.path / "brevane.db");
            if (!c) std::abort();
            std::string sql =
                "CREATE TABLE collections (id TEXT PRIMARY KEY, parent_id TEXT, name TEXT NOT NULL, type TEXT NOT NULL,"
                " sort_order INTEGER NOT NULL DEFAULT 0, workspace_id TEXT, description TEXT,"
                " created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER);"
                "CREATE TABLE requests (id TEXT PRIMARY KEY, collection_id TEXT, name TEXT NOT NULL, method TEXT NOT "
                "NULL,"
                " url TEXT NOT NULL, body TEXT, protocol TEXT NOT NULL DEFAULT 'http', body_type TEXT NOT NULL DEFAULT"
                " 'none', raw_content_type TEXT, body_schema TEXT, created_at INTEGER, updated_at INTEGER,"
                " workspace_id TEXT);"
                "CREATE TABLE request_headers (id TEXT PRIMARY KEY, request_id TEXT NOT NULL, key TEXT NOT NULL,"
                " value TEXT NOT NULL, description TEXT, enabled INTEGER NOT NULL DEFAULT 1, is_default INTEGER NOT "
                "NULL"
                " DEFAULT 0, sort_order INTEGER NOT NULL);"
                "CREATE INDEX rh ON request_headers(request_id);"
                "BEGIN;"
                "INSERT INTO collections VALUES ('root', NULL, 'Root', 'folder', 0, 'w', NULL, 1, 1, NULL);";
            for (int i = 1; i < 10'000; ++i) {
                std::string id = std::to_string(i);
                if (i % 100 == 1) {
                    sql += "INSERT INTO collections VALUES ('f" + id + "', 'root', 'F', 'folder', " + id +
                           ", 'w', NULL, 2, 2, NULL);";
                } else {
                    std::string parent = "f" + std::to_string((i - 1) / 100 * 100 + 1);
                    sql += "INSERT INTO collections VALUES ('r" + id + "', '" + parent + "', 'R', 'request', " + id +
                           ", 'w', NULL, 3, 3, NULL);"
                           "INSERT INTO requests VALUES ('r" +
                           id + "', '" + parent + "', 'R', 'GET', 'https://x/" + id +
                           "', NULL, 'http', 'none', 'json', NULL, 3, 3, 'w');"
                           "INSERT INTO request_headers VALUES ('h" +
                           id + "', 'r" + id + "', 'a', 'b', NULL, 1, 0, 0);";
                }
            }
            sql += "COMMIT;";
            if (!(*c)->exec(sql)) std::abort();
        }
        st.ResumeTiming();
        auto c = open(f.path);
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_LegacyBackfill10k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
