#include "infrastructure/sync/sync_ops.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "infrastructure/sync/entity_kinds.hpp"
#include "infrastructure/sync/payload_writers.hpp"
#include "infrastructure/sync/strict_row.hpp"
#include "platform/log.hpp"

namespace brevane_lib::infrastructure::sync {

namespace sj = support::json;

namespace {

template <class T>
using Ex = std::expected<T, std::string>;

// Runs fn inside BEGIN IMMEDIATE ... COMMIT; any error rolls everything back.
template <class F>
auto immediate(Connection& c, F&& fn) -> decltype(fn()) {
    if (auto b = c.begin_immediate(); !b) return std::unexpected(b.error());
    auto r = fn();
    if (!r) {
        (void)c.rollback();
        return r;
    }
    if (auto done = c.commit(); !done) return std::unexpected(done.error());
    return r;
}

bool foreign_key_failure(const std::string& error) {
    return error.find("FOREIGN KEY constraint failed") != std::string::npos;
}

// Runs step(i) for every element of a batch. A step that fails on a foreign
// key (a child met before its parent) is undone and retried once the rest
// of the batch has been written; the batch fails only when a pass over the
// held-back steps makes no progress.
Result run_batch(Connection& c, std::size_t n, const std::function<Result(std::size_t)>& step) {
    std::vector<std::size_t> pending(n);
    for (std::size_t i = 0; i < n; ++i) pending[i] = i;
    std::string last_error;
    while (!pending.empty()) {
        std::vector<std::size_t> held;
        for (std::size_t i : pending) {
            if (auto r = c.exec("SAVEPOINT sync_step"); !r) return r;
            auto r = step(i);
            if (!r && foreign_key_failure(r.error())) {
                if (auto back = c.exec("ROLLBACK TO sync_step; RELEASE sync_step"); !back) return back;
                last_error = r.error();
                held.push_back(i);
                continue;
            }
            if (!r) return r;
            if (auto rel = c.exec("RELEASE sync_step"); !rel) return rel;
        }
        if (held.size() == pending.size()) return std::unexpected(last_error);
        pending = std::move(held);
    }
    return {};
}

Ordered null_or(const std::optional<Json>& v) { return v ? to_ordered(*v) : Ordered(nullptr); }

std::string key_of(std::string_view type, std::string_view id) {
    std::string k(type);
    k += '\n';
    k += id;
    return k;
}

// Pulled vault ciphertext that this device cannot read must not replace the
// local vault: its secrets would be lost.
bool unreadable_vault(const ApplyHooks& hooks, const std::string& w, std::string_view type, const Json& payload) {
    if (type != "vault" || !hooks.vault_data_readable || !payload.is_object()) return false;
    auto it = payload.find("data");
    if (it == payload.end() || !it->is_string()) return false;
    return !hooks.vault_data_readable(w, it->get<std::string>());
}

// Whether the entity's local draft is the change the server sends: the same
// deletion, or the same payload.
Ex<bool> draft_holds(Connection& c, const std::string& w, std::string_view type, const std::string& id, bool deleted,
                     const std::optional<Json>& payload) {
    auto drafts = pending_changes(c, w, PendingView::NotPublished);
    if (!drafts) return std::unexpected(drafts.error());
    for (const auto& d : *drafts) {
        if (d.entity_type != type || d.entity_id != id) continue;
        if (deleted || d.action == "deleted") return deleted && d.action == "deleted";
        return same_content(d.payload, payload);
    }
    return false;
}

Ex<bool> refuse_foreign(Connection& c, const std::string& w, std::string_view type, const std::string& id,
                        std::string_view what) {
    auto elsewhere = belongs_elsewhere(c, w, type, id);
    if (!elsewhere) return std::unexpected(elsewhere.error());
    if (*elsewhere)
        platform::log_warn("sync", std::string(what) + ": " + std::string(type) + " " + id +
                                       " belongs to another local workspace; left as it is");
    return *elsewhere;
}

}  // namespace

// --- the outbox ---------------------------------------------------------------

std::expected<Ordered, std::string> list_pending(Connection& c, const std::string& w, PendingView view) {
    auto changes = pending_changes(c, w, view);
    if (!changes) return std::unexpected(changes.error());
    Ordered out = Ordered::array();
    for (const auto& p : *changes) out.push_back(pending_change_json(p));
    return out;
}

std::expected<Ordered, std::string> list_unpushed_keys(Connection& c, const std::string& w) {
    auto s = c.cached(
        "SELECT DISTINCT entity_type, entity_id FROM change_log WHERE workspace_id = ?1 AND pushed_at IS NULL AND"
        " action != 'discarded'");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w);
    Ordered out = Ordered::array();
    for (;;) {
        auto more = s->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        std::string type, id;
        StrictRow cols(*s);
        cols.get(0, type).get(1, id);
        if (cols.error()) return std::unexpected(*cols.error());
        Ordered o = Ordered::object();
        o["entityType"] = std::move(type);
        o["entityId"] = std::move(id);
        out.push_back(std::move(o));
    }
}

std::expected<Ordered, std::string> list_change_log(Connection& c, const std::string& w) {
    auto s = c.cached(
        "SELECT id, entity_type, entity_id, action, payload, base_version, changed_at FROM change_log WHERE"
        " workspace_id = ?1 AND action != 'discarded' ORDER BY id DESC");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w);
    Ordered out = Ordered::array();
    for (;;) {
        auto more = s->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        std::int64_t id = 0, base_version = 0, changed_at = 0;
        std::string type, entity, action;
        std::optional<std::string> text;
        StrictRow cols(*s);
        cols.get(0, id).get(1, type).get(2, entity).get(3, action).get(4, text).get(5, base_version).get(6, changed_at);
        if (cols.error()) return std::unexpected(*cols.error());
        Ordered o = Ordered::object();
        o["id"] = id;
        o["entityType"] = std::move(type);
        o["entityId"] = std::move(entity);
        o["action"] = std::move(action);
        if (text) {
            auto v = sj::parse_strict(*text);
            if (!v) return std::unexpected(v.error());
            o["payload"] = to_ordered(*v);
        } else {
            o["payload"] = nullptr;
        }
        o["baseVersion"] = base_version;
        o["changedAt"] = changed_at;
        out.push_back(std::move(o));
    }
}

std::expected<Ordered, std::string> list_pending_discards(Connection& c, const std::string& w) {
    auto s = c.cached(
        "SELECT id, entity_type, entity_id FROM change_log WHERE workspace_id = ?1 AND action = ?2 AND pushed_at"
        " IS NULL ORDER BY id");
    if (!s) return std::unexpected(s.error());
    s->bind(1, w).bind(2, "discarded");
    Ordered out = Ordered::array();
    for (;;) {
        auto more = s->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        std::int64_t row_id = 0;
        std::string type, id;
        StrictRow cols(*s);
        cols.get(0, row_id).get(1, type).get(2, id);
        if (cols.error()) return std::unexpected(*cols.error());
        Ordered o = Ordered::object();
        o["rowId"] = row_id;
        o["entityType"] = std::move(type);
        o["entityId"] = std::move(id);
        out.push_back(std::move(o));
    }
}

std::expected<std::int64_t, std::string> max_pushed_row_id(Connection& c, const std::string& w) {
    return c.scalar_int("SELECT COALESCE(MAX(id), 0) FROM change_log WHERE workspace_id = ?1 AND pushed_at IS NOT NULL",
                        {w});
}

std::expected<Ordered, std::string> list_sync_state_json(Connection& c, const std::string& w) {
    auto rows = list_sync_state(c, w);
    if (!rows) return std::unexpected(rows.error());
    Ordered out = Ordered::array();
    for (const auto& r : *rows) {
        Ordered o = Ordered::object();
        o["entityType"] = r.entity_type;
        o["entityId"] = r.entity_id;
        o["publishedVersion"] = r.published_version;
        out.push_back(std::move(o));
    }
    return out;
}

Result mark_pushed(Connection& c, const std::vector<std::int64_t>& ids, std::int64_t now) {
    return immediate(c, [&]() -> Result {
        for (auto id : ids)
            if (auto r = c.run("UPDATE change_log SET pushed_at = ?1 WHERE id = ?2", {now, id}); !r) return r;
        return {};
    });
}

Result mark_published(Connection& c, const std::string& w, const std::vector<PublishedEntityArg>& entities,
                      std::int64_t upto, std::int64_t now) {
    return immediate(c, [&]() -> Result {
        for (const auto& e : entities) {
            if (auto r = c.run("UPDATE change_log SET published_at = ?1 WHERE workspace_id = ?2 AND entity_type = ?3"
                               " AND entity_id = ?4 AND published_at IS NULL AND id <= ?5",
                               {now, w, e.entity_type, e.entity_id, upto});
                !r)
                return r;
            auto s = c.cached(
                "SELECT payload FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 AND"
                " id <= ?4 ORDER BY id DESC LIMIT 1");
            if (!s) return std::unexpected(s.error());
            s->bind(1, w).bind(2, e.entity_type).bind(3, e.entity_id).bind(4, upto);
            auto found = s->step();
            if (!found) return std::unexpected(found.error());
            db::Value payload = std::monostate{};
            if (*found) {
                auto text = StrictRow(*s).opt_text(0);
                if (!text) {
                    s->reset();
                    return std::unexpected(text.error());
                }
                if (*text) payload = std::move(**text);
            }
            s->reset();
            if (auto r = c.run(
                    "INSERT INTO sync_state (workspace_id, entity_type, entity_id, published_version,"
                    " published_payload, remote_deleted, remote_actor_name, remote_updated_at, prev_published_payload,"
                    " remote_actor_id) VALUES (?1, ?2, ?3, ?4, ?5, 0, NULL, NULL, NULL, NULL) ON CONFLICT(workspace_id,"
                    " entity_type, entity_id) DO UPDATE SET published_version = ?4, published_payload = ?5,"
                    " remote_deleted = 0, remote_actor_name = NULL, remote_updated_at = NULL,"
                    " prev_published_payload = NULL, remote_actor_id = NULL",
                    {w, e.entity_type, e.entity_id, e.version, payload});
                !r)
                return r;
            if (auto r = rebase_pending_rows(c, w, e.entity_type, e.entity_id, e.version); !r) return r;
        }
        return {};
    });
}

Result mark_published_deleted(Connection& c, const std::string& w, const std::string& t, const std::string& e,
                              std::optional<std::int64_t> upto, std::int64_t now) {
    return immediate(c, [&]() -> Result {
        std::int64_t bound = 0;
        if (upto) {
            bound = *upto;
        } else {
            auto max = max_pushed_row_id(c, w);
            if (!max) return std::unexpected(max.error());
            bound = *max;
        }
        if (auto r = c.run("UPDATE change_log SET published_at = ?1 WHERE workspace_id = ?2 AND entity_type = ?3 AND"
                           " entity_id = ?4 AND published_at IS NULL AND id <= ?5",
                           {now, w, t, e, bound});
            !r)
            return r;
        if (auto r = delete_sync_state_row(c, w, t, e); !r) return r;
        // What is left was saved after the delete was sent: the server has no
        // such entity any more, so it goes up as a new one.
        return c.run(
            "UPDATE change_log SET base_version = 0, action = CASE WHEN action = 'updated' THEN 'created' ELSE"
            " action END WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 AND published_at IS NULL",
            {w, t, e});
    });
}

Result discard_unpublished(Connection& c, const std::string& w, const std::string& t, const std::string& e) {
    return immediate(c, [&]() -> Result { return drop_unpublished_rows(c, w, t, e); });
}

Result bootstrap_workspace(Connection& c, const std::string& w) {
    return immediate(c, [&]() -> Result {
        struct List {
            std::string_view type;
            const char* sql;
            std::vector<std::string> ids;
        };
        std::vector<List> lists = {
            {"item", "SELECT id FROM items WHERE workspace_id = ?1", {}},
            {"environment", "SELECT id FROM environments WHERE workspace_id = ?1", {}},
            {"oauth2_profile", "SELECT id FROM oauth2_profiles WHERE workspace_id = ?1", {}},
            {"snapshot", "SELECT id FROM snapshots WHERE workspace_id = ?1", {}},
            {"vault", "SELECT id FROM vaults WHERE workspace_id = ?1", {}},
            {"mock", "SELECT id FROM mocks WHERE workspace_id = ?1 AND deleted_at IS NULL", {}},
            {"mock_scenario",
             "SELECT ms.id FROM mock_scenarios ms JOIN mocks m ON m.id = ms.mock_id WHERE m.workspace_id = ?1 AND"
             " m.deleted_at IS NULL",
             {}},
        };
        for (auto& l : lists) {
            auto s = c.cached(l.sql);
            if (!s) return std::unexpected(s.error());
            s->bind(1, w);
            for (;;) {
                auto more = s->step();
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto id = StrictRow(*s).text(0);
                if (!id) return std::unexpected(id.error());
                l.ids.push_back(std::move(*id));
            }
        }
        std::sort(lists[0].ids.begin(), lists[0].ids.end());
        for (std::size_t i : {0, 2, 1, 3, 4, 5, 6})
            for (const auto& id : lists[i].ids)
                if (auto r = record_local_change(c, w, lists[i].type, id, "created"); !r) return r;
        return {};
    });
}

Result seed_workspace(Connection& c, const std::string& w, std::int64_t version) {
    return immediate(c, [&]() -> Result { return seed_workspace_state(c, w, version); });
}

// --- what the server sends ------------------------------------------------------

std::expected<AppliedChanges, std::string> apply_published(Connection& c, const std::string& w,
                                                           const std::vector<ChangeEntryArg>& changes,
                                                           const std::string& me, std::int64_t now,
                                                           const ApplyHooks& hooks) {
    AppliedChanges out;
    std::vector<std::optional<Ordered>> outcomes(changes.size());
    auto step = [&](std::size_t i) -> Result {
        const ChangeEntryArg& ch = changes[i];
        auto outcome = [&](bool applied, bool skipped) {
            Ordered o = Ordered::object();
            o["entityType"] = ch.entity_type;
            o["entityId"] = ch.entity_id;
            o["action"] = ch.action;
            o["applied"] = applied;
            o["skipped"] = skipped;
            outcomes[i] = std::move(o);
        };
        RemoteMarks marks{ch.actor_name, std::nullopt, ch.actor_id};
        if (ch.updated_at) marks.updated_at = server_time_ms(*ch.updated_at, "updatedAt");
        bool same_user = ch.actor_id && *ch.actor_id == me;
        bool del = ch.action == "deleted";
        std::int64_t v = payload_version(ch.payload);
        if (!del && (!ch.payload || v == 0)) return {};
        if (!is_sync_entity_type(ch.entity_type)) {
            outcome(false, true);
            return {};
        }
        auto local = published_version_of(c, w, ch.entity_type, ch.entity_id);
        if (!local) return std::unexpected(local.error());
        if (!del && v > 0 && *local >= v) return {};
        // Another local workspace's entity is left alone and, like a change
        // already known, reaches no decision: `skipped` means a type this
        // program does not sync, which the caller may treat quite differently.
        auto foreign = refuse_foreign(c, w, ch.entity_type, ch.entity_id, "published change");
        if (!foreign) return std::unexpected(foreign.error());
        if (*foreign) return {};
        auto draft = has_unpublished_draft(c, w, ch.entity_type, ch.entity_id);
        if (!draft) return std::unexpected(draft.error());
        // The user's own change is this device's draft coming back. One by the
        // same user that the local draft does not hold was made on another
        // device: it is applied, or kept beside the draft, as anyone's is.
        bool mine = false;
        if (same_user && *draft) {
            auto held = draft_holds(c, w, ch.entity_type, ch.entity_id, del, ch.payload);
            if (!held) return std::unexpected(held.error());
            mine = *held;
        }
        if (del) {
            if (*draft && !mine) {
                if (auto r = mark_remote_deleted(c, w, ch.entity_type, ch.entity_id, marks); !r) return r;
                outcome(false, false);
                return {};
            }
            if (auto r = delete_local_entity(c, ch.entity_type, ch.entity_id); !r) return r;
            if (mine)
                if (auto r = drop_unpublished_rows(c, w, ch.entity_type, ch.entity_id); !r) return r;
            if (auto r = delete_sync_state_row(c, w, ch.entity_type, ch.entity_id); !r) return r;
            out.touched.push_back({w, ch.entity_type, ch.entity_id});
            outcome(true, false);
            return {};
        }
        // The user's other device published what this device holds as its draft
        // (taken in from that device's drafts): the draft is now the published
        // version, so it leaves the outbox instead of waiting to be published again.
        if (mine) {
            if (auto r = store_applied_version(c, w, ch.entity_type, ch.entity_id, v, ch.payload, marks); !r) return r;
            if (auto r = c.run("UPDATE change_log SET published_at = ?1 WHERE workspace_id = ?2 AND entity_type = ?3"
                               " AND entity_id = ?4 AND published_at IS NULL",
                               {now, w, ch.entity_type, ch.entity_id});
                !r)
                return r;
            outcome(true, false);
            return {};
        }
        // A newer version meets a local draft (also one published from the
        // user's other device): the draft stays and the version waits beside it.
        if (*draft || unreadable_vault(hooks, w, ch.entity_type, *ch.payload)) {
            if (auto r = stash_server_version(c, w, ch.entity_type, ch.entity_id, v, ch.payload, marks); !r) return r;
            outcome(false, false);
            return {};
        }
        if (auto r = apply_entity_payload(c, w, ch.entity_type, ch.entity_id, *ch.payload, now); !r) return r;
        if (auto r = store_applied_version(c, w, ch.entity_type, ch.entity_id, v, ch.payload, marks); !r) return r;
        out.touched.push_back({w, ch.entity_type, ch.entity_id});
        outcome(true, false);
        return {};
    };
    auto r = immediate(c, [&]() -> Result {
        return run_batch(c, changes.size(), [&](std::size_t i) {
            auto touched_before = out.touched.size();
            auto res = step(i);
            if (!res) {
                out.touched.resize(touched_before);
                outcomes[i].reset();
            }
            return res;
        });
    });
    if (!r) return std::unexpected(r.error());
    for (auto& o : outcomes)
        if (o) out.outcomes.push_back(std::move(*o));
    return out;
}

std::expected<Touches, std::string> apply_author_drafts(Connection& c, const std::string& w,
                                                        const std::vector<DraftEntryArg>& drafts, std::int64_t now,
                                                        const ApplyHooks& hooks) {
    Touches touched;
    auto step = [&](std::size_t i) -> Result {
        const DraftEntryArg& d = drafts[i];
        std::int64_t t = server_time_ms(d.changed_at, "changedAt");
        auto s = c.cached(
            "SELECT MAX(changed_at) FROM change_log WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3"
            " AND (published_at IS NULL OR (action = 'discarded' AND pushed_at IS NULL))");
        if (!s) return std::unexpected(s.error());
        s->bind(1, w).bind(2, d.entity_type).bind(3, d.entity_id);
        auto row = s->step();
        if (!row) return std::unexpected(row.error());
        auto newest_r = StrictRow(*s).opt_int64(0);
        s->reset();
        if (!newest_r) return std::unexpected(newest_r.error());
        std::optional<std::int64_t> newest = *newest_r;
        if (newest && *newest >= t) return {};
        if (is_sync_entity_type(d.entity_type)) {
            auto foreign = refuse_foreign(c, w, d.entity_type, d.entity_id, "draft from another device");
            if (!foreign) return std::unexpected(foreign.error());
            if (*foreign) return {};
            if (d.action == "deleted") {
                if (auto r = delete_local_entity(c, d.entity_type, d.entity_id); !r) return r;
                touched.push_back({w, d.entity_type, d.entity_id});
            } else if (d.payload && !unreadable_vault(hooks, w, d.entity_type, *d.payload)) {
                if (auto r = apply_entity_payload(c, w, d.entity_type, d.entity_id, *d.payload, now); !r) return r;
                touched.push_back({w, d.entity_type, d.entity_id});
            }
        }
        if (auto r = drop_unpublished_rows(c, w, d.entity_type, d.entity_id); !r) return r;
        return c.run(
            "INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload, base_version, changed_at,"
            " pushed_at, published_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, NULL)",
            {w, d.entity_type, d.entity_id, d.action,
             d.payload ? db::Value(sj::write_canonical(*d.payload)) : db::Value(std::monostate{}), d.base_version, t});
    };
    auto r = immediate(c, [&]() -> Result {
        return run_batch(c, drafts.size(), [&](std::size_t i) {
            auto before = touched.size();
            auto res = step(i);
            if (!res) touched.resize(before);
            return res;
        });
    });
    if (!r) return std::unexpected(r.error());
    return touched;
}

namespace {

// Items in an order where every parent that the list holds comes before its
// children; otherwise the list's own order.
std::vector<const ItemPayload*> parents_first(const std::vector<ItemPayload>& items) {
    std::unordered_map<std::string_view, const ItemPayload*> by_id;
    for (const auto& it : items) by_id.emplace(it.id, &it);
    std::vector<const ItemPayload*> out;
    out.reserve(items.size());
    std::unordered_set<const ItemPayload*> placed;
    std::unordered_set<const ItemPayload*> on_path;
    for (const auto& it : items) {
        // Walk up to the highest ancestor not yet placed, then place downwards.
        std::vector<const ItemPayload*> chain;
        const ItemPayload* cur = &it;
        while (cur && !placed.count(cur) && !on_path.count(cur)) {
            chain.push_back(cur);
            on_path.insert(cur);
            if (!cur->parent_id) break;
            auto p = by_id.find(*cur->parent_id);
            cur = p == by_id.end() ? nullptr : p->second;
        }
        for (auto r = chain.rbegin(); r != chain.rend(); ++r) {
            placed.insert(*r);
            out.push_back(*r);
        }
        on_path.clear();
    }
    return out;
}

}  // namespace

std::expected<Touches, std::string> import_snapshot(Connection& c, const std::string& w, const WorkspacePayload& snap,
                                                    std::int64_t now, const ApplyHooks& hooks) {
    Touches touched;
    auto body = [&]() -> Result {
        // Nothing of another local workspace may be taken over, of any kind.
        auto guard = [&](std::string_view type, std::string_view table, const std::string& id) -> Result {
            auto owner = entity_row_workspace(c, type, id);
            if (!owner) return std::unexpected(owner.error());
            if (*owner && **owner != w)
                return std::unexpected("sync_import_snapshot: " + std::string(table) + " " + id +
                                       " already belongs to local workspace " + **owner +
                                       "; this server workspace is already pulled there");
            return {};
        };
        for (const auto& p : snap.items)
            if (auto r = guard("item", "items", p.id); !r) return r;
        for (const auto& p : snap.environments)
            if (auto r = guard("environment", "environments", p.id); !r) return r;
        for (const auto& p : snap.mocks)
            if (auto r = guard("mock", "mocks", p.id); !r) return r;
        for (const auto& p : snap.oauth2_profiles)
            if (auto r = guard("oauth2_profile", "oauth2_profiles", p.id); !r) return r;
        for (const auto& p : snap.snapshots)
            if (auto r = guard("snapshot", "snapshots", p.id); !r) return r;
        for (const auto& p : snap.vaults)
            if (auto r = guard("vault", "vaults", p.id); !r) return r;
        for (const auto& p : snap.mock_scenarios)
            if (auto r = guard("mock_scenario", "mock_scenarios", p.id); !r) return r;

        std::unordered_set<std::string> imported;
        auto one = [&](std::string_view type, const std::string& id, std::optional<std::int64_t> version,
                       const Json& value, const std::function<Result()>& upsert) -> Result {
            std::int64_t v = version.value_or(1);
            imported.insert(key_of(type, id));
            auto draft = has_unpublished_draft(c, w, type, id);
            if (!draft) return std::unexpected(draft.error());
            if (*draft || unreadable_vault(hooks, w, type, value))
                return stash_server_version(c, w, type, id, v, value, {});
            if (auto r = upsert(); !r) return r;
            touched.push_back({w, std::string(type), id});
            return store_applied_version(c, w, type, id, v, value, {});
        };
        for (const auto& p : snap.oauth2_profiles)
            if (auto r = one("oauth2_profile", p.id, p.version, serialize_oauth2_profile_payload(p),
                             [&] { return upsert_oauth2_profile_from_payload(c, w, p.id, p, now); });
                !r)
                return r;
        for (const ItemPayload* p : parents_first(snap.items))
            if (auto r = one("item", p->id, p->version, serialize_item_payload(*p),
                             [&] { return upsert_item_from_payload(c, w, p->id, *p, now); });
                !r)
                return r;
        for (const auto& p : snap.snapshots)
            if (auto r = one("snapshot", p.id, p.version, serialize_snapshot_payload(p),
                             [&] { return upsert_snapshot_from_payload(c, w, p.id, p); });
                !r)
                return r;
        for (const auto& p : snap.environments)
            if (auto r = one("environment", p.id, p.version, serialize_environment_payload(p),
                             [&] { return upsert_environment_from_payload(c, w, p.id, p, now); });
                !r)
                return r;
        for (const auto& p : snap.vaults)
            if (auto r = one("vault", p.id, p.version, serialize_vault_payload(p),
                             [&] { return upsert_vault_from_payload(c, w, p.id, p, now); });
                !r)
                return r;
        for (const auto& p : snap.mocks)
            if (auto r = one("mock", p.id, p.version, serialize_mock_payload(p),
                             [&] { return upsert_mock_from_payload(c, w, p.id, p, now); });
                !r)
                return r;
        for (const auto& p : snap.mock_scenarios)
            if (auto r = one("mock_scenario", p.id, p.version, serialize_mock_scenario_payload(p),
                             [&] { return upsert_mock_scenario_from_payload(c, w, p.id, p, now); });
                !r)
                return r;

        auto states = list_sync_state(c, w);
        if (!states) return std::unexpected(states.error());
        for (const auto& s : *states) {
            // The workspace entity is never part of the lists; its own row is seeded below.
            if (s.entity_type == "workspace" && s.entity_id == w) continue;
            if (imported.count(key_of(s.entity_type, s.entity_id))) continue;
            auto draft = has_unpublished_draft(c, w, s.entity_type, s.entity_id);
            if (!draft) return std::unexpected(draft.error());
            if (*draft) {
                if (auto r = mark_remote_deleted(c, w, s.entity_type, s.entity_id, {}); !r) return r;
                continue;
            }
            if (auto r = delete_local_entity_in(c, w, s.entity_type, s.entity_id); !r) return r;
            if (auto r = delete_sync_state_row(c, w, s.entity_type, s.entity_id); !r) return r;
            touched.push_back({w, s.entity_type, s.entity_id});
        }
        return seed_workspace_state(c, w, snap.version.value_or(1));
    };
    auto r = immediate(c, body);
    if (!r) return std::unexpected(r.error());
    return touched;
}

// --- conflicts -----------------------------------------------------------------

std::expected<Ordered, std::string> list_conflicts(Connection& c, const std::string& w, const std::string& me) {
    auto drafts = pending_changes(c, w, PendingView::NotPublished);
    if (!drafts) return std::unexpected(drafts.error());
    Ordered out = Ordered::array();
    for (const auto& d : *drafts) {
        auto s = read_sync_state_row(c, w, d.entity_type, d.entity_id);
        if (!s) return std::unexpected(s.error());
        if (!*s) continue;
        if (auto conflict = build_conflict(d, **s, me)) out.push_back(std::move(*conflict));
    }
    return out;
}

std::expected<Ordered, std::string> conflict_info(Connection& c, const std::string& w, const std::string& t,
                                                  const std::string& e, const std::string& me) {
    auto drafts = pending_changes(c, w, PendingView::NotPublished);
    if (!drafts) return std::unexpected(drafts.error());
    auto s = read_sync_state_row(c, w, t, e);
    if (!s) return std::unexpected(s.error());
    if (!*s) return Ordered(nullptr);
    for (const auto& d : *drafts) {
        if (d.entity_type != t || d.entity_id != e) continue;
        auto conflict = build_conflict(d, **s, me);
        return conflict ? std::move(*conflict) : Ordered(nullptr);
    }
    auto conflict = draftless_conflict(t, e, **s, me);
    return conflict ? std::move(*conflict) : Ordered(nullptr);
}

Result record_server_conflicts(Connection& c, const std::string& w, const std::vector<ServerConflictArg>& conflicts) {
    return immediate(c, [&]() -> Result {
        for (const auto& k : conflicts) {
            RemoteMarks marks{k.server_updated_by_name, std::nullopt, k.server_updated_by};
            if (k.server_updated_at) marks.updated_at = server_time_ms(*k.server_updated_at, "serverUpdatedAt");
            Result r;
            if (k.reason == "deleted_on_server")
                r = mark_remote_deleted(c, w, k.entity_type, k.entity_id, marks);
            else {
                // A server that leaves the number out still sends the payload,
                // which carries it. Without either the version is recorded as
                // not known, so nothing is resolved on top of a made-up 0.
                std::int64_t v = k.server_version.value_or(payload_version(k.server_payload));
                if (!k.server_version && v == 0) v = kUnknownServerVersion;
                r = stash_server_version(c, w, k.entity_type, k.entity_id, v, k.server_payload, marks);
            }
            if (!r) return r;
        }
        return {};
    });
}

Result keep_mine(Connection& c, const std::string& w, const std::string& t, const std::string& e, std::int64_t now) {
    return immediate(c, [&]() -> Result {
        auto s = read_sync_state_row(c, w, t, e);
        if (!s) return std::unexpected(s.error());
        if (*s && !(*s)->remote_deleted && (*s)->published_version == kUnknownServerVersion)
            return std::unexpected("the server version of " + t + " " + e +
                                   " is not known yet; fetch it before keeping the local version");
        if (auto r = drop_unpublished_rows(c, w, t, e); !r) return r;
        auto built = build_entity_payload(c, t, e);
        if (!built) return std::unexpected(built.error());
        db::Value payload = std::monostate{};
        if (built->value) payload = sj::write_canonical(*built->value);
        bool server_deleted = *s && (*s)->remote_deleted;
        std::string action = server_deleted ? "created" : "updated";
        std::int64_t base = *s && !server_deleted ? (*s)->published_version : 0;
        if (auto r = c.run("INSERT INTO change_log (workspace_id, entity_type, entity_id, action, payload,"
                           " base_version, changed_at, pushed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)",
                           {w, t, e, action, payload, base, now});
            !r)
            return r;
        if (server_deleted) return delete_sync_state_row(c, w, t, e);
        return c.run(
            "UPDATE sync_state SET remote_deleted = 0 WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
            {w, t, e});
    });
}

std::expected<Touches, std::string> take_theirs(Connection& c, const std::string& w, const std::string& t,
                                                const std::string& e, const std::optional<Json>& server_payload,
                                                bool deleted, std::int64_t now, const ApplyHooks& hooks) {
    Touches touched;
    auto r = immediate(c, [&]() -> Result {
        if (auto r = drop_unpublished_rows(c, w, t, e); !r) return r;
        auto s = read_sync_state_row(c, w, t, e);
        if (!s) return std::unexpected(s.error());
        if (deleted || (*s && (*s)->remote_deleted)) {
            if (auto r = delete_local_entity_in(c, w, t, e); !r) return r;
            touched.push_back({w, t, e});
            return delete_sync_state_row(c, w, t, e);
        }
        std::optional<Json> payload = server_payload;
        if (!payload && *s && (*s)->published_payload) {
            auto parsed = sj::parse_strict(*(*s)->published_payload);
            if (parsed) payload = std::move(*parsed);
        }
        if (!payload)
            return c.run(
                "UPDATE sync_state SET remote_deleted = 0, remote_actor_name = NULL, remote_updated_at = NULL,"
                " prev_published_payload = NULL WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3",
                {w, t, e});
        auto foreign = belongs_elsewhere(c, w, t, e);
        if (!foreign) return std::unexpected(foreign.error());
        if (*foreign)
            return std::unexpected(t + " " + e +
                                   " belongs to another local workspace; the server's version is not "
                                   "taken over");
        if (unreadable_vault(hooks, w, t, *payload))
            return std::unexpected("the server's copy of vault " + e +
                                   " is encrypted with another account's key; the local vault is kept");
        if (auto r = apply_entity_payload(c, w, t, e, *payload, now); !r) return r;
        touched.push_back({w, t, e});
        return store_applied_version(c, w, t, e, payload_version(payload), payload, {});
    });
    if (!r) return std::unexpected(r.error());
    return touched;
}

}  // namespace brevane_lib::infrastructure::sync
