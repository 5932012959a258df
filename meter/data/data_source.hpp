#pragma once
// Data files whose rows feed the virtual users of a plan. A source loads its
// whole file when opened and then hands out rows by its share mode:
//   "all"    one cursor for the whole run: each next() takes the next row;
//   "thread" every user walks the rows from the first on its own;
//   "random" any row, every time; never used up;
//   "once"   every row at most once in the whole run; never recycled.
// `recycle` (unset means true) starts again at the first row after the last;
// without it next() gives nullopt once the rows are used up.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/row.hpp"

namespace brevane_meter::data {

struct SourceSpec {
    std::string name, path, format /* "csv" | "json" */, share /* "all" | "thread" | "random" | "once" */;
    std::optional<bool> recycle;
    bool stop_at_eof = false;
    std::string delimiter;
    bool no_header = false;
    nlohmann::json columns;
};

class Source {
  public:
    // Errors name the source and the file: a missing or empty file, bad JSON,
    // a ragged CSV row (with its line), an unknown format or share.
    static std::expected<std::shared_ptr<Source>, std::string> open(const SourceSpec&, const std::string& base_dir);

    std::optional<Row> next(int64_t user_id);  // thread-safe; nullopt: used up
    bool stop_at_eof() const { return stop_at_eof_; }
    const std::string& name() const { return name_; }
    std::size_t size() const { return rows_.size(); }

  private:
    enum class Share { All, Thread, Random, Once };
    Source(std::string name, Share share, bool recycle, bool stop_at_eof, std::vector<Row> rows);
    std::optional<Row> at(std::uint64_t index) const;

    std::string name_;
    Share share_;
    bool recycle_;
    bool stop_at_eof_;
    std::vector<Row> rows_;
    std::atomic<std::uint64_t> cursor_{0};
    std::mutex users_mu_;
    std::unordered_map<int64_t, std::uint64_t> user_cursor_;
};

}  // namespace brevane_meter::data
