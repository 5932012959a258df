#include "infrastructure/sync/change_log.hpp"

#include <chrono>

#include "infrastructure/sync/payloads.hpp"
#include "infrastructure/sync/strict_row.hpp"
#include "platform/log.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::sync {

namespace {

std::int64_t millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool same_json(const Json& a, const Json& b);

bool same_json(const Json& a, const Json& b) {
    // Integers and floats never compare equal, even for the same number.
    bool ai = a.is_number_integer(), bi = b.is_number_integer();
    if (a.is_number() && b.is_number()) {
        if (ai != bi) return false;
        if (ai) {
            if (a.is_number_unsigned() && b.is_number_unsigned())
                return a.get<std::uint64_t>() == b.get<std::uint64_t>();
            if (a.is_number_unsigned() || b.is_number_unsigned()) {
                const Json& u = a.is_number_unsigned() ? a : b;
                const Json& s = a.is_number_unsigned() ? b : a;
                return s.get<std::int64_t>() >= 0 &&
                       static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
            }
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        }
        return a.get<double>() == b.get<double>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto jt = b.find(it.key());
            if (jt == b.end() || !same_json(*it, *jt)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

Result insert_row(Connection& c, const std::string& w, std::string_view t, const std::string& e,
                  std::string_view action, const std::optional<std::string>& payload, std::int64_t base) {
    return c.run(
        "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version, changed_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {w, std::string(t), e, std::string(action), payload ? db::Value(*payload) : db::Value(std::monostate{}), base,
         millis()});
}

}  // namespace

Result seed_workspace_state(Connection& c, const std::string& w, std::int64_t version) {
    auto p = load_workspace_meta_payload(c, w);
    if (!p) return std::unexpected(p.error());
    db::Value text = std::monostate{};
    if (*p) text = workspace_meta_payload_to_text(**p);
    return c.run(
        "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version, published_payload)"
        " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(workspace_id, entity_type, entity_id) DO UPDATE SET"
        " published_version = ?4, published_payload = ?5",
        {w, std::string("workspace"), w, version, text});
}

std::optional<Json> comparable_payload(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    Json v = Json::parse(*text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    if (v.is_object()) {
        for (auto k : {"version", "updatedAt", "updatedBy", "createdAt"}) v.erase(k);
        auto it = v.find("settings");
        if (it != v.end() && it->is_object() && it->empty()) v.erase(it);
    }
    return v;
}

bool payloads_equivalent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    auto ca = comparable_payload(a), cb = comparable_payload(b);
    if (!ca && !cb) return true;
    if (!ca || !cb) return false;
    return same_json(*ca, *cb);
}

std::expected<std::int64_t, std::string> published_version_of(Connection& c, const std::string& w, std::string_view t,
                                                              const std::string& e) {
    return c.scalar_int(
        "SELECT published_version FROM sync_state WHERE workspace_id = ?1 AND entity_type = ?2"
        " AND entity_id = ?3",
        {w, std::string(t), e});
}

std::expected<bool, std::string> has_unpublished_draft(Connection& c, const std::string& w, std::string_view t,
                                                       const std::string& e) {
    auto s = c.cached(
        "SELECT 1 FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3"
        " AND published_at IS NULL LIMIT 1");
    if (!s) return std::unexpected(s.error());
    return db::query_exists_row(*s, {w, std::string(t), e});
}

std::expected<std::optional<SyncStateRow>, std::string> read_sync_state_row(Connection& c, const std::string& w,
                                                                            std::string_view t, const std::string& e) {
    auto s = c.cached(
        "SELECT published_version, published_payload, remote_deleted, remote_actor_name,"
        " remote_updated_at, prev_published_payload, remote_actor_id FROM sync_state"
        " WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w).bind(2, t).bind(3, e);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<SyncStateRow>{};
    SyncStateRow row;
    std::int64_t remote_deleted = 0;
    StrictRow cols(*s);
    cols.get(0, row.published_version)
        .get(1, row.published_payload)
        .get(2, remote_deleted)
        .get(3, row.remote_actor_name)
        .get(4, row.remote_updated_at)
        .get(5, row.prev_published_payload)
        .get(6, row.remote_actor_id);
    if (cols.error()) return std::unexpected(*cols.error());
    row.remote_deleted = remote_deleted != 0;
    return std::optional<SyncStateRow>(row);
}

std::expected<std::vector<SyncStateEntry>, std::string> list_sync_state(Connection& c, const std::string& w) {
    auto s = c.cached("SELECT entity_type, entity_id, published_version FROM sync_state WHERE workspace_id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w);
    std::vector<SyncStateEntry> out;
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        SyncStateEntry entry;
        StrictRow cols(*s);
        cols.get(0, entry.entity_type).get(1, entry.entity_id).get(2, entry.published_version);
        if (cols.error()) return std::unexpected(*cols.error());
        out.push_back(std::move(entry));
    }
}

Result rebase_pending_rows(Connection& c, const std::string& w, std::string_view t, const std::string& e,
                           std::int64_t base) {
    return c.run(
        "UPDATE change_log SET base_version = ?1, action = CASE WHEN action = 'created' THEN 'updated' ELSE"
        " action END WHERE workspace_id = ?2 AND entity_type = ?3 AND entity_id = ?4 AND published_at IS NULL",
        {base, w, std::string(t), e});
}

Result discard_local_drafts(Connection& c, const std::string& w, std::string_view t, const std::string& e) {
    std::vector<db::Value> key = {w, std::string(t), e};
    auto pushed = c.scalar_int(
        "SELECT COUNT(*) FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND"
        " entity_id = ?3 AND published_at IS NULL AND pushed_at IS NOT NULL AND action <> 'discarded'",
        key);
    if (!pushed) return std::unexpected(pushed.error());
    auto marker = c.scalar_int(
        "SELECT COUNT(*) FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND"
        " entity_id = ?3 AND action = 'discarded' AND pushed_at IS NULL",
        key);
    if (!marker) return std::unexpected(marker.error());
    if (auto r = c.run("DELETE FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 AND"
                       " published_at IS NULL AND action <> 'discarded'",
                       key);
        !r)
        return r;
    if (*pushed > 0 && *marker == 0) {
        auto now = millis();
        return c.run(
            "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version,"
            " changed_at, published_at) VALUES (?1, ?2, ?3, 'discarded', NULL, 0, ?4, ?4)",
            {w, std::string(t), e, now});
    }
    return {};
}

Result drop_unpublished_rows(Connection& c, const std::string& w, std::string_view t, const std::string& e) {
    return c.run(
        "DELETE FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 AND"
        " published_at IS NULL",
        {w, std::string(t), e});
}

Result record_local_change(Connection& c, const std::string& w, std::string_view t, const std::string& e,
                           std::string_view action) {
    if (w.empty()) return {};
    if (action == "deleted") {
        auto v = published_version_of(c, w, t, e);
        if (!v) return std::unexpected(v.error());
        if (*v == 0) return discard_local_drafts(c, w, t, e);
        auto built = build_entity_payload(c, t, e);
        if (!built) return std::unexpected(built.error());
        std::optional<std::string> text;
        if (built->value) {
            text = support::json::write_canonical(*built->value);
        } else {
            auto st = read_sync_state_row(c, w, t, e);
            if (!st) return std::unexpected(st.error());
            if (*st && (*st)->published_payload) {
                auto parsed = support::json::parse_strict(*(*st)->published_payload);
                if (!parsed) return std::unexpected(parsed.error());
                text = support::json::write_canonical(*parsed);
            }
        }
        return insert_row(c, w, t, e, "deleted", text, *v);
    }

    auto built = build_entity_payload(c, t, e);
    if (!built) return std::unexpected(built.error());
    if (built->unpublishable) {
        // Publishing a placeholder would overwrite the server's good copy.
        platform::log_warn("sync", "not recording " + std::string(t) + " " + e + ": its stored data does not parse");
        return {};
    }
    std::optional<std::string> text;
    if (built->value) text = support::json::write_canonical(*built->value);

    auto st = read_sync_state_row(c, w, t, e);
    if (!st) return std::unexpected(st.error());
    std::int64_t v = *st ? (*st)->published_version : 0;
    std::optional<std::string> published = *st ? (*st)->published_payload : std::nullopt;
    if (v > 0 && published && payloads_equivalent(published, text)) return discard_local_drafts(c, w, t, e);

    auto s = c.cached(
        "SELECT id, action, payload, pushed_at FROM change_log WHERE workspace_id = ?1 AND"
        " entity_type = ?2 AND entity_id = ?3 AND action <> 'discarded' ORDER BY id DESC LIMIT 1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w).bind(2, t).bind(3, e);
    auto has = s->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) {
        s->reset();
        if (payloads_equivalent(published, text)) return {};
        return insert_row(c, w, t, e, action, text, v);
    }
    std::int64_t rid = 0;
    std::string raction;
    std::optional<std::string> rpayload;
    std::optional<std::int64_t> pushed_at;
    StrictRow cols(*s);
    cols.get(0, rid).get(1, raction).get(2, rpayload).get(3, pushed_at);
    s->reset();
    if (cols.error()) return std::unexpected(*cols.error());
    bool rpushed = pushed_at.has_value();
    if (payloads_equivalent(rpayload, text)) return {};
    if (!rpushed && raction != "deleted")
        return c.run("UPDATE change_log SET payload = ?1, changed_at = ?2 WHERE id = ?3",
                     {text ? db::Value(*text) : db::Value(std::monostate{}), millis(), rid});
    return insert_row(c, w, t, e, action, text, v);
}

}  // namespace brevane_lib::infrastructure::sync
