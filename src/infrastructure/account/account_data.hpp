#pragma once
// What one owner (a signed-in account, or the signed-out state) has in the
// local database: its count, its removal at sign-out, and its move to another
// account.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "commands/answers.gen.hpp"
#include "infrastructure/app_auth/credential_store.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/db/item_store.hpp"
#include "infrastructure/db/workspace_store.hpp"

namespace brevane_lib::infrastructure::account {

using db::Connection;
using db::Json;
using db::Result;
using db::WorkspaceCleanup;

// What the signed-out state holds that a sign-in could take over.
std::expected<answers::LocalDataSummary, std::string> local_data_summary(Connection& c);

// Removes every row tagged with the account, then runs the clean-ups for the
// removed workspaces and removes the account's vault master key and the
// credentials of its removed vaults from `keys`. An empty id is refused: it
// would name the signed-out state's data.
Result delete_account_data(Connection& c, const std::string& account_id, app_auth::CredentialStore& keys,
                           std::span<const WorkspaceCleanup> cleanups = {});

// Moves the rows of `from` (none: the signed-out state) to `to`, re-sealing
// every secret sealed under the source's master key (the moved vaults, the
// kept OAuth 2.0 token sets of the moved workspaces and the stored SSH keys)
// under the target's key (created when missing). The source key is removed
// once nothing failed to re-seal; what failed keeps its old ciphertext and is
// listed. An empty `to` is refused: workspaces tagged with it would belong to
// nobody.
std::expected<answers::ReassignResult, std::string> reassign_account_data(Connection& c,
                                                                          const std::optional<std::string>& from,
                                                                          const std::string& to,
                                                                          app_auth::CredentialStore& keys);

}  // namespace brevane_lib::infrastructure::account
