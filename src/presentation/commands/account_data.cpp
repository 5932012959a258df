#include "presentation/commands/account_data.hpp"

#include "commands/args/workspaces.gen.hpp"
#include "infrastructure/account/account_data.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"

namespace brevane_lib::presentation::commands {

namespace account = infrastructure::account;
namespace db = infrastructure::db;
using lib::CommandCall;
using lib::Json;
using lib::Outcome;

void bind_account_data(lib::AreaBuilder& area) {
    auto& table = area.commands();
    table.bind<cmd::local_data_summary>([](CommandCall& call, const cmd::local_data_summary::Args&) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) { return records(account::local_data_summary(conn)); });
    });
    table.bind<cmd::delete_account_data>([](CommandCall& call, const cmd::delete_account_data::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            if (auto r = account::delete_account_data(conn, a.account_id,
                                                      infrastructure::app_auth::account_credential_store(),
                                                      lib::program_areas().steps.workspace_cleanups);
                !r)
                return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
    table.bind<cmd::reassign_account_data>([](CommandCall& call, const cmd::reassign_account_data::Args& a) -> Outcome {
        return on_app_db(call, [&](db::Connection& conn) -> Outcome {
            return account::reassign_account_data(conn, a.from, a.to,
                                                  infrastructure::app_auth::account_credential_store());
        });
    });
}

}  // namespace brevane_lib::presentation::commands
