#pragma once
// The account-data commands of the workspaces area: the signed-out state's
// summary, an account's removal at sign-out, and moves between accounts.

#include "lib/area.hpp"

namespace brevane_lib::presentation::commands {

void bind_account_data(lib::AreaBuilder& area);

}  // namespace brevane_lib::presentation::commands
