// Payloads and the sync commands' argument records read from JSON, with
// the texts of the faults they report.
#include "infrastructure/sync/payloads.hpp"

#include <functional>

#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::sync {

namespace sj = support::json;

namespace {

using sj::FieldRule;
using sj::finish;
using sj::into;
using sj::into_opt;
using sj::read_fields;
using sj::Take;

FieldRule required(std::string_view key, std::string& slot) { return {key, true, true, into(slot, sj::as_text)}; }
FieldRule required(std::string_view key, std::int64_t& slot) {
    return {key, true, true, into(slot, sj::as_int<std::int64_t>)};
}
FieldRule defaulted(std::string_view key, std::string& slot) { return {key, false, false, into(slot, sj::as_text)}; }
FieldRule optional(std::string_view key, std::optional<std::string>& slot, bool required_in_array = false) {
    return {key, false, required_in_array, into_opt(slot, sj::as_text)};
}
FieldRule optional(std::string_view key, std::optional<std::int64_t>& slot) {
    return {key, false, false, into_opt(slot, sj::as_int<std::int64_t>)};
}
FieldRule optional(std::string_view key, std::optional<bool>& slot) {
    return {key, false, false, into_opt(slot, sj::as_flag)};
}

FieldRule required(std::string_view key, bool& slot) { return {key, true, true, into(slot, sj::as_flag)}; }
FieldRule defaulted(std::string_view key, bool& slot) { return {key, false, false, into(slot, sj::as_flag)}; }
// Any JSON value, null included, taken unchanged.
FieldRule defaulted(std::string_view key, Json& slot) {
    return {key, false, false, [&slot](const Json& v) -> std::optional<std::string> {
                slot = v;
                return std::nullopt;
            }};
}
FieldRule optional(std::string_view key, std::optional<Json>& slot, bool required_in_array) {
    return {key, false, required_in_array, [&slot](const Json& v) -> std::optional<std::string> {
                if (v.is_null())
                    slot.reset();
                else
                    slot = v;
                return std::nullopt;
            }};
}

}  // namespace

std::expected<ItemPayload, std::string> item_payload_from_value(const Json& v) {
    ItemPayload p;
    p.data = Json(nullptr);
    auto fault = read_fields(v, "ItemPayload",
                             {required("id", p.id), optional("parentId", p.parent_id, true), required("kind", p.kind),
                              required("name", p.name), required("sortOrder", p.sort_order), defaulted("data", p.data),
                              optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<EnvironmentVarPayload, std::string> environment_var_payload_from_value(const Json& v) {
    EnvironmentVarPayload p;
    auto fault = read_fields(v, "EnvironmentVarPayload",
                             {required("key", p.key), required("value", p.value), defaulted("secret", p.secret),
                              defaulted("enabled", p.enabled), required("sortOrder", p.sort_order)});
    return finish(std::move(p), std::move(fault));
}

std::expected<EnvironmentPayload, std::string> environment_payload_from_value(const Json& v) {
    EnvironmentPayload p;
    static const auto read_vars = sj::as_list<EnvironmentVarPayload>(environment_var_payload_from_value);
    FieldRule variables{"variables", false, false, into(p.variables, read_vars)};
    auto fault =
        read_fields(v, "EnvironmentPayload",
                    {required("id", p.id), required("name", p.name), required("isGlobal", p.is_global),
                     required("sortOrder", p.sort_order), std::move(variables), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<WorkspaceMetaPayload, std::string> workspace_meta_payload_from_value(const Json& v) {
    WorkspaceMetaPayload p;
    auto fault = read_fields(v, "WorkspaceMetaPayload",
                             {required("id", p.id), required("name", p.name),
                              optional("description", p.description, true), required("visibility", p.visibility),
                              optional("settings", p.settings, false), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<SnapshotPayload, std::string> snapshot_payload_from_value(const Json& v) {
    SnapshotPayload p;
    auto fault =
        read_fields(v, "SnapshotPayload",
                    {required("id", p.id), required("requestId", p.request_id), required("name", p.name),
                     required("method", p.method), required("url", p.url), required("status", p.status),
                     required("data", p.data), required("createdAt", p.created_at), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<MockPayload, std::string> mock_payload_from_value(const Json& v) {
    MockPayload p;
    auto fault = read_fields(
        v, "MockPayload",
        {required("id", p.id), optional("sourceCollectionId", p.source_collection_id), required("name", p.name),
         defaulted("description", p.description), required("preferredPort", p.preferred_port),
         optional("defaultScenarioId", p.default_scenario_id), defaulted("config", p.config),
         required("sortOrder", p.sort_order), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<MockScenarioPayload, std::string> mock_scenario_payload_from_value(const Json& v) {
    MockScenarioPayload p;
    auto fault = read_fields(
        v, "MockScenarioPayload",
        {required("id", p.id), required("mockId", p.mock_id), required("name", p.name), defaulted("script", p.script),
         defaulted("examples", p.examples), required("sortOrder", p.sort_order), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<VaultPayload, std::string> vault_payload_from_value(const Json& v) {
    VaultPayload p;
    auto fault = read_fields(
        v, "VaultPayload",
        {required("id", p.id), required("name", p.name), required("kind", p.kind), required("config", p.config),
         optional("data", p.data), required("sortOrder", p.sort_order), optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

std::expected<OAuth2ProfilePayload, std::string> oauth2_profile_payload_from_value(const Json& v) {
    OAuth2ProfilePayload p;
    auto fault = read_fields(v, "OAuth2ProfilePayload",
                             {required("id", p.id),
                              required("name", p.name),
                              optional("grantType", p.grant_type),
                              required("authUrl", p.auth_url),
                              optional("tokenUrl", p.token_url, true),
                              optional("refreshTokenUrl", p.refresh_token_url),
                              required("clientId", p.client_id),
                              optional("clientSecret", p.client_secret),
                              required("redirectUri", p.redirect_uri),
                              optional("scope", p.scope, true),
                              optional("state", p.state),
                              optional("clientAuth", p.client_auth),
                              optional("headerPrefix", p.header_prefix),
                              optional("username", p.username),
                              optional("password", p.password),
                              optional("authRequestParams", p.auth_request_params),
                              optional("tokenRequestParams", p.token_request_params),
                              optional("refreshRequestParams", p.refresh_request_params),
                              optional("useBrowser", p.use_browser),
                              optional("version", p.version)});
    return finish(std::move(p), std::move(fault));
}

// --- records of the sync commands' arguments ---------------------------------------

namespace {

// An optional field before a required one still takes its position in the
// array form; the array may stop early only where every field left is optional.
FieldRule positional(FieldRule r) {
    r.required_in_array = true;
    return r;
}

std::expected<ChangeEntryArg, std::string> change_entry_from_value(const Json& v) {
    ChangeEntryArg a;
    auto fault = read_fields(
        v, "ChangeEntryArg",
        {required("seq", a.seq), required("entityType", a.entity_type), required("entityId", a.entity_id),
         required("action", a.action), optional("payload", a.payload, false), optional("actorId", a.actor_id),
         optional("actorName", a.actor_name), optional("updatedAt", a.updated_at)});
    return finish(std::move(a), std::move(fault));
}

std::expected<DraftEntryArg, std::string> draft_entry_from_value(const Json& v) {
    DraftEntryArg a;
    auto fault = read_fields(v, "DraftEntryArg",
                             {required("entityType", a.entity_type), required("entityId", a.entity_id),
                              required("action", a.action), optional("payload", a.payload, true),
                              required("baseVersion", a.base_version), required("changedAt", a.changed_at)});
    return finish(std::move(a), std::move(fault));
}

std::expected<ServerConflictArg, std::string> server_conflict_from_value(const Json& v) {
    ServerConflictArg a;
    auto fault = read_fields(
        v, "ServerConflictArg",
        {required("entityType", a.entity_type), required("entityId", a.entity_id),
         positional(optional("action", a.action)), required("reason", a.reason),
         optional("serverPayload", a.server_payload, false), optional("serverVersion", a.server_version),
         optional("serverUpdatedBy", a.server_updated_by), optional("serverUpdatedByName", a.server_updated_by_name),
         optional("serverUpdatedAt", a.server_updated_at)});
    return finish(std::move(a), std::move(fault));
}

Take version_vector_into(std::optional<std::unordered_map<std::string, std::int64_t>>& slot) {
    return [&slot](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) {
            slot.reset();
            return std::nullopt;
        }
        if (!v.is_object()) return sj::invalid_type(v, "a map");
        std::unordered_map<std::string, std::int64_t> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto n = sj::as_int<std::int64_t>(it.value());
            if (!n) return n.error();
            out.emplace(it.key(), *n);
        }
        slot = std::move(out);
        return std::nullopt;
    };
}

template <class T>
Take list_into(std::vector<T>& slot, std::expected<T, std::string> (*element)(const Json&)) {
    return [&slot, element](const Json& v) -> std::optional<std::string> {
        auto r = sj::as_list<T>(element)(v);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

}  // namespace

std::expected<std::vector<ChangeEntryArg>, std::string> change_entry_list_from_value(const Json& v) {
    return sj::as_list<ChangeEntryArg>(change_entry_from_value)(v);
}
std::expected<std::vector<DraftEntryArg>, std::string> draft_entry_list_from_value(const Json& v) {
    return sj::as_list<DraftEntryArg>(draft_entry_from_value)(v);
}
std::expected<std::vector<ServerConflictArg>, std::string> server_conflict_list_from_value(const Json& v) {
    return sj::as_list<ServerConflictArg>(server_conflict_from_value)(v);
}

std::expected<WorkspacePayload, std::string> read_workspace_payload_arg(const Json& v) {
    constexpr const char* kName = "WorkspacePayload";
    // The four leading positions must be there (each may be null); the
    // number reported is where the reading found the array too short.
    if (v.is_array() && v.size() < 4) {
        std::size_t n = v.empty() ? 0 : v.size() <= 2 ? 2 : 3;
        return std::unexpected("invalid length " + std::to_string(n) + ", expected struct " + kName +
                               " with 12 elements");
    }
    WorkspacePayload p;
    FieldRule settings{"settings", false, false, [&p](const Json& s) -> std::optional<std::string> {
                           if (!s.is_object()) return sj::invalid_type(s, "a map");
                           p.settings.clear();
                           for (auto it = s.begin(); it != s.end(); ++it) p.settings.emplace(it.key(), it.value());
                           return std::nullopt;
                       }};
    auto fault =
        read_fields(v, kName,
                    {optional("workspaceId", p.workspace_id),
                     optional("version", p.version),
                     {"versionVector", false, false, version_vector_into(p.version_vector)},
                     {"baseVersionVector", false, false, version_vector_into(p.base_version_vector)},
                     {"items", false, false, list_into(p.items, item_payload_from_value)},
                     {"snapshots", false, false, list_into(p.snapshots, snapshot_payload_from_value)},
                     {"environments", false, false, list_into(p.environments, environment_payload_from_value)},
                     {"oauth2Profiles", false, false, list_into(p.oauth2_profiles, oauth2_profile_payload_from_value)},
                     {"vaults", false, false, list_into(p.vaults, vault_payload_from_value)},
                     {"mocks", false, false, list_into(p.mocks, mock_payload_from_value)},
                     {"mockScenarios", false, false, list_into(p.mock_scenarios, mock_scenario_payload_from_value)},
                     std::move(settings)});
    return finish(std::move(p), std::move(fault));
}

}  // namespace brevane_lib::infrastructure::sync
