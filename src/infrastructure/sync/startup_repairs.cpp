#include "infrastructure/sync/startup_repairs.hpp"

#include <tuple>
#include <vector>

#include "infrastructure/sync/change_log.hpp"
#include "infrastructure/sync/payloads.hpp"
#include "infrastructure/sync/strict_row.hpp"

namespace brevane_lib::infrastructure::sync {

std::expected<std::int64_t, std::string> collapse_never_published_deletes(db::Connection& c) {
    std::vector<std::tuple<std::string, std::string, std::string>> entities;
    {
        auto s = c.prepare(
            "SELECT c.workspace_id, c.entity_type, c.entity_id FROM change_log c WHERE c.published_at IS NULL"
            " AND c.action = 'deleted' AND c.id = (SELECT MAX(m.id) FROM change_log m WHERE m.workspace_id ="
            " c.workspace_id AND m.entity_type = c.entity_type AND m.entity_id = c.entity_id AND m.published_at IS "
            "NULL)"
            " AND COALESCE((SELECT st.published_version FROM sync_state st WHERE st.workspace_id = c.workspace_id AND"
            " st.entity_type = c.entity_type AND st.entity_id = c.entity_id), 0) = 0");
        if (!s) return std::unexpected(s.error());
        for (;;) {
            auto r = s->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            std::string w, t, e;
            StrictRow cols(*s);
            cols.get(0, w).get(1, t).get(2, e);
            if (cols.error()) return std::unexpected(*cols.error());
            entities.emplace_back(std::move(w), std::move(t), std::move(e));
        }
    }
    for (const auto& [w, t, e] : entities)
        if (auto r = discard_local_drafts(c, w, t, e); !r) return std::unexpected(r.error());
    return static_cast<std::int64_t>(entities.size());
}

std::expected<std::int64_t, std::string> refresh_legacy_item_baselines(db::Connection& c) {
    std::vector<std::tuple<std::string, std::string, std::string>> rows;
    {
        auto s = c.prepare(
            "SELECT s.workspace_id, s.entity_id, s.published_payload FROM sync_state s WHERE s.entity_type = ?1 AND"
            " s.published_payload IS NOT NULL AND NOT EXISTS (SELECT 1 FROM change_log c WHERE c.workspace_id ="
            " s.workspace_id AND c.entity_type = s.entity_type AND c.entity_id = s.entity_id AND c.published_at IS "
            "NULL)");
        if (!s) return std::unexpected(s.error());
        s->bind(1, "item");
        for (;;) {
            auto r = s->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            std::string w, id, payload;
            StrictRow cols(*s);
            cols.get(0, w).get(1, id).get(2, payload);
            if (cols.error()) return std::unexpected(*cols.error());
            rows.emplace_back(std::move(w), std::move(id), std::move(payload));
        }
    }
    std::int64_t count = 0;
    for (const auto& [w, id, payload] : rows) {
        Json v = Json::parse(payload, nullptr, false);
        if (v.is_discarded() || !v.is_object()) continue;
        if (v.contains("kind") && v.contains("data")) continue;
        auto item = load_item_payload(c, id);
        if (!item) return std::unexpected(item.error());
        // A missing item, or one whose data no longer parses, keeps its baseline.
        if (!*item || (*item)->data_unreadable) continue;
        if (auto r = c.run("UPDATE sync_state SET published_payload = ?1 WHERE workspace_id = ?2 AND entity_type = ?3"
                           " AND entity_id = ?4",
                           {item_payload_to_text((*item)->payload), w, std::string("item"), id});
            !r)
            return std::unexpected(r.error());
        ++count;
    }
    return count;
}

}  // namespace brevane_lib::infrastructure::sync
