#pragma once
// Workspaces: listing by owner, saves, deletion with everything under them,
// and the merge of empty duplicates.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/records.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"

namespace brevane_lib::infrastructure::db {

std::expected<Json, std::string> load_workspaces(Connection& c, const std::optional<std::string>& account_id);
std::expected<std::vector<Changed>, std::string> save_workspace(Connection& c, const SaveWorkspaceArgs& a,
                                                                std::int64_t now);

struct WorkspaceRowsRemoved {
    std::vector<std::string> vault_ids;
    std::vector<std::string> mock_ids;
    // The removed OAuth 2.0 profiles, whose device-local secrets live outside the database.
    std::vector<std::string> profile_ids;
};
// Inside the caller's transaction.
std::expected<WorkspaceRowsRemoved, std::string> delete_workspace_rows(Connection& c, const std::string& workspace_id);

// What happens outside the database once a deletion has committed (a vault's
// stored credential, a running mock); each area that holds such things
// registers one.
using WorkspaceCleanup = std::function<void(const WorkspaceRowsRemoved&)>;

// Commits the row removal, then runs the clean-ups in order.
Result delete_workspace(Connection& c, const std::string& id, std::span<const WorkspaceCleanup> cleanups = {});

// The ids of the removed workspaces, in removal order.
std::expected<std::vector<std::string>, std::string> dedupe_workspaces(Connection& c);

}  // namespace brevane_lib::infrastructure::db
