#include "infrastructure/sync/entity_kinds.hpp"

#include <array>

#include "infrastructure/sync/payload_writers.hpp"
#include "infrastructure/sync/payloads.hpp"
#include "infrastructure/sync/strict_row.hpp"

namespace brevane_lib::infrastructure::sync {

namespace {

std::string unknown(std::string_view t) { return "unknown entity_type: " + std::string(t); }

template <class P, auto Load, auto Write>
std::expected<BuiltPayload, std::string> build_with(Connection& c, const std::string& id) {
    auto r = Load(c, id);
    if (!r) return std::unexpected(r.error());
    BuiltPayload b;
    if (*r) b.value = Write(**r);
    return b;
}

std::expected<BuiltPayload, std::string> build_item(Connection& c, const std::string& id) {
    auto r = load_item_payload(c, id);
    if (!r) return std::unexpected(r.error());
    BuiltPayload b;
    if (*r) {
        // Publishing a placeholder for unreadable data would overwrite the server's good copy.
        if ((*r)->data_unreadable)
            b.unpublishable = true;
        else
            b.value = serialize_item_payload((*r)->payload);
    }
    return b;
}

// Reads the record from the payload and hands it to the kind's writer.
template <class P, auto Read, auto Upsert>
Result apply_with(Connection& c, const std::string& w, const std::string& id, const Json& payload, std::int64_t now) {
    auto rec = Read(payload);
    if (!rec) return std::unexpected(rec.error());
    return Upsert(c, w, id, *rec, now);
}

Result apply_snapshot(Connection& c, const std::string& w, const std::string& id, const Json& payload, std::int64_t) {
    auto rec = snapshot_payload_from_value(payload);
    if (!rec) return std::unexpected(rec.error());
    return upsert_snapshot_from_payload(c, w, id, *rec);
}

Result apply_workspace(Connection& c, const std::string& w, const std::string&, const Json& payload, std::int64_t now) {
    auto rec = workspace_meta_payload_from_value(payload);
    if (!rec) return std::unexpected(rec.error());
    return update_workspace_from_payload(c, w, *rec, now);
}

// A sync operation never deletes a local workspace.
Result keep_workspace(Connection&, const std::string&) { return {}; }

const std::array<EntityKind, 8> kKinds = {{
    {"workspace", "", build_with<WorkspaceMetaPayload, load_workspace_meta_payload, serialize_workspace_meta_payload>,
     apply_workspace, keep_workspace},
    {"oauth2_profile", "oauth2_profiles",
     build_with<OAuth2ProfilePayload, load_oauth2_profile_payload, serialize_oauth2_profile_payload>,
     apply_with<OAuth2ProfilePayload, oauth2_profile_payload_from_value, upsert_oauth2_profile_from_payload>,
     delete_oauth2_profile_rows},
    {"item", "items", build_item, apply_with<ItemPayload, item_payload_from_value, upsert_item_from_payload>,
     delete_item_row},
    {"snapshot", "snapshots", build_with<SnapshotPayload, load_snapshot_payload, serialize_snapshot_payload>,
     apply_snapshot, delete_snapshot_row},
    {"environment", "environments",
     build_with<EnvironmentPayload, load_environment_payload, serialize_environment_payload>,
     apply_with<EnvironmentPayload, environment_payload_from_value, upsert_environment_from_payload>,
     delete_environment_row},
    {"vault", "vaults", build_with<VaultPayload, load_vault_payload, serialize_vault_payload>,
     apply_with<VaultPayload, vault_payload_from_value, upsert_vault_from_payload>, delete_vault_row},
    {"mock", "mocks", build_with<MockPayload, load_mock_payload, serialize_mock_payload>,
     apply_with<MockPayload, mock_payload_from_value, upsert_mock_from_payload>, delete_mock_rows},
    {"mock_scenario", "mock_scenarios",
     build_with<MockScenarioPayload, load_mock_scenario_payload, serialize_mock_scenario_payload>,
     apply_with<MockScenarioPayload, mock_scenario_payload_from_value, upsert_mock_scenario_from_payload>,
     delete_mock_scenario_row},
}};

}  // namespace

std::span<const EntityKind> entity_kinds() { return kKinds; }

const EntityKind* find_entity_kind(std::string_view type) {
    for (const auto& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

bool is_sync_entity_type(std::string_view type) { return find_entity_kind(type) != nullptr; }

std::expected<BuiltPayload, std::string> build_entity_payload(Connection& c, std::string_view type,
                                                              const std::string& id) {
    const EntityKind* k = find_entity_kind(type);
    if (!k) return std::unexpected(unknown(type));
    return k->build(c, id);
}

Result delete_local_entity(Connection& c, std::string_view type, const std::string& id) {
    const EntityKind* k = find_entity_kind(type);
    if (!k) return std::unexpected(unknown(type));
    return k->remove(c, id);
}

Result apply_entity_payload(Connection& c, const std::string& w, std::string_view type, const std::string& id,
                            const Json& payload, std::int64_t now) {
    const EntityKind* k = find_entity_kind(type);
    if (!k) return std::unexpected(unknown(type));
    return k->apply(c, w, id, payload, now);
}

std::expected<std::optional<std::string>, std::string> entity_row_workspace(Connection& c, std::string_view type,
                                                                            const std::string& id) {
    const EntityKind* k = find_entity_kind(type);
    if (!k) return std::unexpected(unknown(type));
    if (k->table.empty()) return std::optional<std::string>(id);
    // The table name comes from the fixed table above, never from input.
    auto s = c.cached("SELECT workspace_id FROM " + std::string(k->table) + " WHERE id = ?1");
    if (!s) return std::unexpected(s.error());
    s->bind(1, id);
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>{};
    return StrictRow(*s).opt_text(0);
}

std::expected<bool, std::string> belongs_elsewhere(Connection& c, const std::string& w, std::string_view type,
                                                   const std::string& id) {
    // A workspace change in a workspace's feed is about that workspace, whatever
    // id the server gives it: a pulled or team copy has a local id of its own.
    if (type == "workspace") return false;
    auto owner = entity_row_workspace(c, type, id);
    if (!owner) return std::unexpected(owner.error());
    return owner->has_value() && **owner != w;
}

Result delete_local_entity_in(Connection& c, const std::string& w, std::string_view type, const std::string& id) {
    auto elsewhere = belongs_elsewhere(c, w, type, id);
    if (!elsewhere) return std::unexpected(elsewhere.error());
    if (*elsewhere) return {};
    return delete_local_entity(c, type, id);
}

}  // namespace brevane_lib::infrastructure::sync
