#include "infrastructure/db_client/ctid_pages.hpp"

#include <charconv>
#include <cmath>

#include "infrastructure/db_client/catalog_values.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

// The tables (with their filters) whose page places one connection keeps,
// and the places kept for one of them.
constexpr std::size_t kMaxTables = 16;
constexpr std::size_t kMaxPlaces = 512;
// Rows a block is taken to hold when the table was never analysed.
constexpr double kGuessRowsPerBlock = 50;

std::string tid_text(RowPlace p) { return "(" + std::to_string(p.block) + "," + std::to_string(p.item) + ")"; }

std::optional<RowPlace> parse_tid(const Cell& cell) {
    if (!cell.is_string()) return std::nullopt;
    const auto& s = cell.get_ref<const std::string&>();
    if (s.size() < 5 || s.front() != '(' || s.back() != ')') return std::nullopt;
    const auto comma = s.find(',');
    if (comma == std::string::npos) return std::nullopt;
    RowPlace p;
    const char* end = s.data() + s.size() - 1;
    auto b = std::from_chars(s.data() + 1, s.data() + comma, p.block);
    auto i = std::from_chars(s.data() + comma + 1, end, p.item);
    if (b.ec != std::errc() || b.ptr != s.data() + comma || i.ec != std::errc() || i.ptr != end) return std::nullopt;
    return p;
}

struct Storage {
    std::string key;  // the table's storage and the filter: the places hold for these only
    std::uint64_t blocks = 0;
    double rows_per_block = kGuessRowsPerBlock;
};

DbResult<Storage> storage(DbDriver& d, const CtidPageRequest& r) {
    // A rewrite (VACUUM FULL, CLUSTER, TRUNCATE) gives the table new storage
    // whose places mean nothing to the old ones.
    auto row = one_row(
        d.query("SELECT COALESCE(pg_relation_filenode(c.oid), 0)::int8,\n"
                "  (pg_relation_size(c.oid) / current_setting('block_size')::int8)::int8,\n"
                "  CASE WHEN c.relpages > 0 AND c.reltuples > 0 THEN c.reltuples / c.relpages ELSE 0 END::float8\n"
                "FROM pg_class c WHERE c.oid = $1::bigint::oid",
                {std::to_string(r.oid)}));
    if (!row) return std::unexpected(row.error());
    RowValues v(*row);
    Storage s;
    s.key = std::to_string(r.oid) + "/" + std::to_string(v.int64(0)) + "\n" + r.filter.value_or("");
    s.blocks = static_cast<std::uint64_t>(std::max<std::int64_t>(v.int64(1), 0));
    if (v.fault()) return std::unexpected(*v.fault());
    const double density = std::atof(row->at(2).value_or("0").c_str());
    if (density >= 1) s.rows_per_block = density;
    return s;
}

PagePlaces::Table& places_of(PagePlaces& all, const std::string& key) {
    auto& t = all.tables[key];
    t.used = ++all.uses;
    while (all.tables.size() > kMaxTables) {
        auto oldest = all.tables.begin();
        for (auto it = all.tables.begin(); it != all.tables.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        all.tables.erase(oldest);
    }
    return all.tables[key];
}

}  // namespace

DbResult<std::vector<Row>> ctid_page(DbDriver& d, const CtidPageRequest& r) {
    auto st = storage(d, r);
    if (!st) return std::unexpected(st.error());
    auto& places = places_of(d.page_places, st->key);

    // Start from the nearest place known at or before the page.
    RowPlace from;
    std::uint64_t skip = r.offset;
    if (auto it = places.before.upper_bound(r.offset); it != places.before.begin()) {
        --it;
        from = it->second;
        skip = r.offset - it->first;
    }
    const std::string filter = r.filter ? " AND (" + *r.filter + "\n)" : "";
    std::uint64_t span =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(skip + r.limit) / st->rows_per_block)) + 1;
    std::vector<Row> rows;
    std::optional<RowPlace> first;
    while (true) {
        const std::uint64_t end = from.block + span;
        // The last range has no end: rows added meanwhile beyond the size read are in it.
        const bool last = end >= st->blocks;
        std::vector<std::optional<std::string>> params{tid_text(from)};
        std::string where = " WHERE ctid > $1::tid";
        if (!last) {
            params.push_back(tid_text({static_cast<std::uint32_t>(end), 0}));
            where += " AND ctid < $2::tid";
        }
        where += filter;
        if (skip > 0) {
            auto counted = one_row(d.query("SELECT count(*) FROM " + r.relation + where, params));
            if (!counted) return std::unexpected(counted.error());
            RowValues v(*counted);
            const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(v.int64(0), 0));
            if (v.fault()) return std::unexpected(*v.fault());
            if (n <= skip) {
                skip -= n;
                if (last) break;
                from = {static_cast<std::uint32_t>(end), 0};
                span *= 2;
                continue;
            }
        }
        const std::uint64_t want = r.limit - rows.size();
        const auto n = std::to_string(params.size() + 1);
        params.push_back(std::to_string(want));
        params.push_back(std::to_string(skip));
        auto got =
            d.query_cells("SELECT " + r.select_list + ", ctid::text AS brevane_place FROM " + r.relation + where +
                              "\nORDER BY ctid LIMIT $" + n + " OFFSET $" + std::to_string(params.size()),
                          params, {want, std::nullopt});
        if (!got) return std::unexpected(got.error());
        skip = 0;
        for (auto& row : got->rows) {
            auto place = row.empty() ? std::nullopt : parse_tid(row.back());
            if (!place) return std::unexpected(db_error_from_message("the server gave a row place that does not read"));
            if (!first) first = place;
            from = *place;
            row.pop_back();
            rows.push_back(std::move(row));
        }
        if (rows.size() >= r.limit || last) break;
        // This range is read to its end: the next one, twice as long, follows it.
        from = {static_cast<std::uint32_t>(end), 0};
        span *= 2;
    }

    // The places after this page may have moved (rows deleted or added
    // before them): they are found again from here.
    const std::uint64_t next = r.offset + rows.size();
    places.before.erase(
        places.before.upper_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(next, UINT32_MAX))),
        places.before.end());
    if (first) {
        places.before[r.offset] = {first->block, static_cast<std::uint16_t>(first->item - 1)};
        if (next <= UINT32_MAX) places.before[static_cast<std::uint32_t>(next)] = from;
    }
    while (places.before.size() > kMaxPlaces) places.before.erase(places.before.begin());
    return rows;
}

}  // namespace brevane_lib::infrastructure::db_client
