#include "data/data_source.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "data/rows.hpp"

namespace brevane_meter::data {

namespace {

std::expected<std::string, std::string> read_file(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return std::unexpected(p.string() + " is a folder, not a file");
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + p.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + p.string());
    return std::move(ss).str();
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::expected<char, std::string> delimiter_of(const std::string& d) {
    if (d.empty()) return ',';
    if (d == "\\t" || d == "\t") return '\t';
    if (d.size() != 1) return std::unexpected("delimiter \"" + d + "\" is not one character");
    if (d[0] == '"' || d[0] == '\n' || d[0] == '\r')
        return std::unexpected("delimiter \"" + d + "\" cannot separate fields");
    return d[0];
}

}  // namespace

Source::Source(std::string name, Share share, bool recycle, bool stop_at_eof, std::vector<Row> rows)
    : name_(std::move(name)), share_(share), recycle_(recycle), stop_at_eof_(stop_at_eof), rows_(std::move(rows)) {}

std::expected<std::shared_ptr<Source>, std::string> Source::open(const SourceSpec& spec, const std::string& base_dir) {
    const std::string who = "data source \"" + spec.name + "\": ";
    Share share;
    if (spec.share == "all" || spec.share.empty())
        share = Share::All;
    else if (spec.share == "thread")
        share = Share::Thread;
    else if (spec.share == "random")
        share = Share::Random;
    else if (spec.share == "once")
        share = Share::Once;
    else
        return std::unexpected(who + "unknown share \"" + spec.share + "\"");
    if (spec.format != "csv" && spec.format != "json")
        return std::unexpected(who + "unknown format \"" + spec.format + "\"");
    if (blank(spec.path)) return std::unexpected(who + "no file given");

    std::filesystem::path p(spec.path);
    if (p.is_relative() && !base_dir.empty()) p = std::filesystem::path(base_dir) / p;
    auto text = read_file(p);
    if (!text) return std::unexpected(who + text.error());
    std::string_view body(*text);
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::string file = p.string();
    if (blank(body)) return std::unexpected(who + file + " is empty");

    std::expected<std::vector<Row>, std::string> rows;
    if (spec.format == "csv") {
        auto delim = delimiter_of(spec.delimiter);
        if (!delim) return std::unexpected(who + delim.error());
        rows = csv_rows(body, *delim, spec.no_header, spec.columns);
    } else {
        rows = json_rows(body, spec.columns);
    }
    if (!rows) return std::unexpected(who + file + ": " + rows.error());
    if (rows->empty()) return std::unexpected(who + file + " has no rows");

    const bool recycle = share != Share::Once && spec.recycle.value_or(true);
    return std::shared_ptr<Source>(new Source(spec.name, share, recycle, spec.stop_at_eof, std::move(*rows)));
}

std::optional<Row> Source::at(std::uint64_t index) const {
    const std::uint64_t n = rows_.size();
    if (index >= n) {
        if (!recycle_) return std::nullopt;
        index %= n;
    }
    return rows_[static_cast<std::size_t>(index)];
}

std::optional<Row> Source::next(int64_t user_id) {
    switch (share_) {
        case Share::All:
        case Share::Once: {
            if (!recycle_ && cursor_.load(std::memory_order_relaxed) >= rows_.size()) return std::nullopt;
            return at(cursor_.fetch_add(1, std::memory_order_relaxed));
        }
        case Share::Thread: {
            std::uint64_t index;
            {
                std::lock_guard lk(users_mu_);
                auto& c = user_cursor_[user_id];
                if (!recycle_ && c >= rows_.size()) return std::nullopt;
                index = c++;
                if (recycle_ && c == rows_.size()) c = 0;
            }
            return at(index);
        }
        case Share::Random: {
            thread_local std::mt19937_64 rng{std::random_device{}()};
            std::uniform_int_distribution<std::size_t> pick(0, rows_.size() - 1);
            return rows_[pick(rng)];
        }
    }
    return std::nullopt;
}

}  // namespace brevane_meter::data
