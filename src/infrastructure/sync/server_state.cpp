#include "infrastructure/sync/server_state.hpp"

#include <cstdio>
#include <limits>
#include <unordered_map>

#include "infrastructure/sync/strict_row.hpp"
#include "platform/log.hpp"

namespace brevane_lib::infrastructure::sync {

namespace sj = support::json;

namespace {

db::Value nullable(const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(std::monostate{}); }
db::Value nullable(const std::optional<std::int64_t>& v) { return v ? db::Value(*v) : db::Value(std::monostate{}); }
db::Value payload_text(const std::optional<Json>& p) {
    return p ? db::Value(sj::write_canonical(*p)) : db::Value(std::monostate{});
}

Result write_state(Connection& c, const std::string& w, std::string_view t, const std::string& e, std::int64_t version,
                   const std::optional<Json>& payload, const RemoteMarks& m, const db::Value& prev) {
    return c.run(
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload,"
        " remote_deleted, remote_actor_name, remote_updated_at, prev_published_payload, remote_actor_id)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9) ON CONFLICT(workspace_id, entity_type, entity_id) DO"
        " UPDATE SET published_version = ?4, published_payload = ?5, remote_deleted = 0, remote_actor_name = ?6,"
        " remote_updated_at = ?7, prev_published_payload = ?8, remote_actor_id = ?9",
        {w, std::string(t), e, version, payload_text(payload), nullable(m.actor_name), nullable(m.updated_at), prev,
         nullable(m.actor_id)});
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::optional<std::string> text_member(const std::optional<Json>& v, const char* key) {
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Ordered json_or_null(const std::optional<Json>& v) { return v ? to_ordered(*v) : Ordered(nullptr); }

std::optional<Json> parse_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto v = sj::parse_strict(*text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

Ordered conflict_record(std::string_view type, const std::string& id, std::string_view action, std::string_view reason,
                        const std::optional<Json>& mine, std::int64_t base, const SyncStateRow& s, bool has_draft) {
    auto server = parse_or_none(s.published_payload);
    Ordered o = Ordered::object();
    o["entityType"] = type;
    o["entityId"] = id;
    o["action"] = action;
    o["reason"] = reason;
    o["myPayload"] = json_or_null(mine);
    o["myBaseVersion"] = base;
    o["serverPayload"] = json_or_null(server);
    // A version recorded without its number is not known yet.
    o["serverVersion"] = s.published_version == kUnknownServerVersion ? Ordered(nullptr) : Ordered(s.published_version);
    o["serverUpdatedBy"] = s.remote_actor_id ? Ordered(*s.remote_actor_id) : Ordered(nullptr);
    o["serverUpdatedAt"] = s.remote_updated_at ? Ordered(format_rfc3339(*s.remote_updated_at)) : Ordered(nullptr);
    o["serverActorName"] = s.remote_actor_name ? Ordered(*s.remote_actor_name) : Ordered(nullptr);
    auto name = text_member(mine, "name");
    if (!name) name = text_member(server, "name");
    o["name"] = name ? Ordered(*name) : Ordered(nullptr);
    o["hasDraft"] = has_draft;
    return o;
}

}  // namespace

Ordered to_ordered(const Json& v) {
    // Keys of a sorted value come out sorted, and stay so in the ordered form.
    return Ordered(v);
}

Result store_applied_version(Connection& c, const std::string& w, std::string_view t, const std::string& e,
                             std::int64_t version, const std::optional<Json>& payload, const RemoteMarks& marks) {
    return write_state(c, w, t, e, version, payload, marks, std::monostate{});
}

Result stash_server_version(Connection& c, const std::string& w, std::string_view t, const std::string& e,
                            std::int64_t version, const std::optional<Json>& payload, const RemoteMarks& marks) {
    auto row = read_sync_state_row(c, w, t, e);
    if (!row) return std::unexpected(row.error());
    db::Value prev = std::monostate{};
    if (*row && (*row)->published_payload) prev = *(*row)->published_payload;
    return write_state(c, w, t, e, version, payload, marks, prev);
}

Result mark_remote_deleted(Connection& c, const std::string& w, std::string_view t, const std::string& e,
                           const RemoteMarks& m) {
    if (auto r = c.run("UPDATE sync_state SET remote_deleted = 1, remote_actor_name = ?4, remote_updated_at = ?5,"
                       " remote_actor_id = ?6 WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
                       {w, std::string(t), e, nullable(m.actor_name), nullable(m.updated_at), nullable(m.actor_id)});
        !r)
        return r;
    if (c.changes() > 0) return {};
    return c.run(
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload,"
        " remote_deleted, remote_actor_name, remote_updated_at, prev_published_payload, remote_actor_id)"
        " VALUES (?1, ?2, ?3, 0, NULL, 1, ?4, ?5, NULL, ?6)",
        {w, std::string(t), e, nullable(m.actor_name), nullable(m.updated_at), nullable(m.actor_id)});
}

Result delete_sync_state_row(Connection& c, const std::string& w, std::string_view t, const std::string& e) {
    return c.run("DELETE FROM sync_state WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
                 {w, std::string(t), e});
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < s.size() && s[at] == '.') {
        ++at;
        std::size_t start = at;
        int scale = 100000000;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (scale > 0) {
                nanos += (s[at] - '0') * scale;
                scale /= 10;
            }
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    if (at >= s.size()) return std::nullopt;
    std::int64_t offset_min = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offset_min = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    std::int64_t secs =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset_min * 60;
    if (second == 60) {
        // A leap second is only real at the last second of a UTC month; it reads as the end of 23:59:59.
        std::int64_t day_no = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
        std::int64_t tod = secs - day_no * 86400;
        std::int64_t y;
        unsigned m, d;
        civil_from_days(day_no, y, m, d);
        if (tod != 86399 || d != days_in_month(y, m)) return std::nullopt;
        nanos = 999999999;
    }
    return secs * 1000 + nanos / 1000000;
}

std::int64_t server_time_ms(std::string_view text, std::string_view what) {
    if (auto ms = parse_rfc3339_ms(text)) return *ms;
    platform::log_warn("sync", "unreadable " + std::string(what) + " \"" + std::string(text.substr(0, 64)) +
                                   "\": taken as the oldest time");
    return 0;
}

std::string format_rfc3339(std::int64_t ms) {
    std::int64_t secs = ms / 1000, rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    std::int64_t days = secs / 86400, tod = secs % 86400;
    if (tod < 0) {
        tod += 86400;
        days -= 1;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999) return "";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(tod / 3600), static_cast<long long>(tod / 60 % 60),
                  static_cast<long long>(tod % 60));
    std::string out = buf;
    if (rem != 0) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(rem));
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

std::int64_t payload_version(const std::optional<Json>& payload) {
    if (!payload || !payload->is_object()) return 0;
    auto it = payload->find("version");
    if (it == payload->end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return it->get<std::int64_t>();
}

std::expected<std::vector<PendingRow>, std::string> query_pending_rows(Connection& c, const std::string& w,
                                                                       PendingView view) {
    // The column comes from this switch, never from input.
    std::string column = view == PendingView::NotPushed ? "pushed_at" : "published_at";
    auto s = c.cached(
        "SELECT id, entity_type, entity_id, action, payload, base_version, changed_at, pushed_at FROM change_log"
        " WHERE workspace_id = ?1 AND " +
        column + " IS NULL AND action != 'discarded' ORDER BY id");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w);
    std::vector<PendingRow> out;
    for (;;) {
        auto more = s->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        PendingRow r;
        std::optional<std::string> text;
        std::optional<std::int64_t> pushed_at;
        StrictRow cols(*s);
        cols.get(0, r.id)
            .get(1, r.entity_type)
            .get(2, r.entity_id)
            .get(3, r.action)
            .get(4, text)
            .get(5, r.base_version)
            .get(6, r.changed_at)
            .get(7, pushed_at);
        if (cols.error()) return std::unexpected(*cols.error());
        if (text) {
            auto v = sj::parse_strict(*text);
            if (!v) return std::unexpected(v.error());
            r.payload = std::move(*v);
        }
        r.pushed = pushed_at.has_value();
        out.push_back(std::move(r));
    }
    return out;
}

std::expected<std::vector<PendingChange>, std::string> group_pending_rows(Connection& c, const std::string& w,
                                                                          std::vector<PendingRow> rows) {
    struct Entry {
        PendingChange change;
        bool dropped = false;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> index;
    for (auto& row : rows) {
        std::string key = row.entity_type + '\n' + row.entity_id;
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(std::move(key), entries.size());
            Entry e;
            e.change = {row.entity_type,  row.entity_id,  row.action, std::move(row.payload),
                        row.base_version, row.changed_at, {row.id},   row.pushed};
            entries.push_back(std::move(e));
            continue;
        }
        Entry& e = entries[it->second];
        PendingChange& p = e.change;
        p.row_ids.push_back(row.id);
        p.changed_at = row.changed_at;
        p.pushed = p.pushed || row.pushed;
        bool row_deletes = row.action == "deleted";
        if (!e.dropped && p.action == "created") {
            if (row_deletes) {
                auto v = published_version_of(c, w, p.entity_type, p.entity_id);
                if (!v) return std::unexpected(v.error());
                if (*v > 0 || p.pushed) {
                    p.action = "deleted";
                    p.payload = std::move(row.payload);
                } else {
                    e.dropped = true;
                }
            } else {
                p.payload = std::move(row.payload);
            }
        } else if (row_deletes) {
            e.dropped = false;
            p.action = "deleted";
            p.payload.reset();
        } else {
            e.dropped = false;
            p.action = "updated";
            p.payload = std::move(row.payload);
        }
    }
    std::vector<PendingChange> out;
    out.reserve(entries.size());
    for (auto& e : entries)
        if (!e.dropped) out.push_back(std::move(e.change));
    return out;
}

std::expected<std::vector<PendingChange>, std::string> pending_changes(Connection& c, const std::string& w,
                                                                       PendingView view) {
    auto rows = query_pending_rows(c, w, view);
    if (!rows) return std::unexpected(rows.error());
    return group_pending_rows(c, w, std::move(*rows));
}

Ordered pending_change_json(const PendingChange& p) {
    Ordered o = Ordered::object();
    o["entityType"] = p.entity_type;
    o["entityId"] = p.entity_id;
    o["action"] = p.action;
    o["payload"] = json_or_null(p.payload);
    o["baseVersion"] = p.base_version;
    o["changedAt"] = p.changed_at;
    o["rowIds"] = p.row_ids;
    return o;
}

bool same_content(const std::optional<Json>& draft, const std::optional<Json>& server) {
    auto bare = [](const std::optional<Json>& v) {
        if (!v || v->is_null()) return Json(nullptr);
        Json out = *v;
        if (out.is_object()) out.erase("version");
        return out;
    };
    return bare(draft) == bare(server);
}

std::optional<Ordered> build_conflict(const PendingChange& d, const SyncStateRow& s, const std::string& me) {
    if (!s.remote_actor_id) return std::nullopt;
    // A server version of the user's own is only theirs when it holds this
    // very draft: the same account on another device publishes versions that
    // this draft knows nothing of, and those conflict like anyone else's.
    if (*s.remote_actor_id == me &&
        (s.remote_deleted ? d.action == "deleted" : same_content(d.payload, parse_or_none(s.published_payload))))
        return std::nullopt;
    std::string_view reason;
    if (s.remote_deleted && d.action != "deleted")
        reason = "deleted_on_server";
    else if (d.action == "created")
        reason = "already_exists";
    else if (s.published_version == kUnknownServerVersion || d.base_version < s.published_version)
        reason = "version_mismatch";
    else
        return std::nullopt;
    return conflict_record(d.entity_type, d.entity_id, d.action, reason, d.payload, d.base_version, s, true);
}

std::optional<Ordered> draftless_conflict(std::string_view type, const std::string& id, const SyncStateRow& s,
                                          const std::string& me) {
    if (!s.remote_actor_id || *s.remote_actor_id == me || !s.prev_published_payload) return std::nullopt;
    return conflict_record(type, id, "updated", s.remote_deleted ? "deleted_on_server" : "version_mismatch",
                           parse_or_none(s.prev_published_payload), 0, s, false);
}

}  // namespace brevane_lib::infrastructure::sync
