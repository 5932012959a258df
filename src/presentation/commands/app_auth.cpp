// The app account's native side: the built-in sign-in configuration, the
// token refresh at the identity service, and the credential-store entries
// that hold each signed-in account's two tokens.
#include "commands/answers.gen.hpp"
#include "commands/areas.gen.hpp"
#include "commands/args/app_auth.gen.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/app_auth/endpoints.hpp"
#include "infrastructure/app_auth/token_refresh.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "platform/log.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace aa = infrastructure::app_auth;

namespace {

// Entry names follow the vault master keys' pattern: a fixed prefix and the account id.
constexpr std::string_view kTokenEntryPrefix = "app-account-";

std::string entry_name(const std::string& account_id) { return std::string(kTokenEntryPrefix) + account_id; }

std::expected<std::string, std::string> account_id_arg(CommandCall& call, std::string_view key) {
    auto id = call.text(key);
    if (!id) return std::unexpected(id.error());
    if (id->empty()) return std::unexpected(call.arg_error(key, "the account id is empty"));
    return *id;
}

struct StoredTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
};

std::expected<StoredTokens, std::string> read_entry(const std::string& text) {
    namespace sj = support::json;
    auto doc = sj::parse_strict(text);
    if (!doc) return std::unexpected("stored account tokens are unreadable: " + doc.error());
    auto rec = sj::RecordReader::open(*doc, "StoredTokens", {"access_token", "refresh_token"});
    if (!rec) return std::unexpected("stored account tokens are unreadable: " + rec.error());
    auto a = rec->req_text("access_token");
    if (!a) return std::unexpected("stored account tokens are unreadable: " + a.error());
    auto r = rec->opt_text("refresh_token");
    if (!r) return std::unexpected("stored account tokens are unreadable: " + r.error());
    return StoredTokens{*a, *r};
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_app_auth(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    // Before any command reads a secret, so every user sees one store.
    area.on_started(lib::step_order::kCredentialStore,
                    [](platform::AppHandle& app) { aa::choose_account_credential_store(app.paths().app_data_dir); });

    // Where secrets are kept, for the page's one notice when it is not the
    // desktop keyring.
    table.bind<cmd::credential_store_info>([](CommandCall&, const cmd::credential_store_info::Args&) -> Outcome {
        auto choice = aa::account_credential_store_choice();
        if (!choice || !choice->own_store) return Json{{"ownStore", false}};
        return Json{{"ownStore", true}, {"folder", choice->folder.string()}, {"reason", choice->reason}};
    });

    table.bind<cmd::get_app_auth_config>([](CommandCall&, const cmd::get_app_auth_config::Args&) -> Outcome {
        const auto ep = aa::current_endpoints();
        return lib::ordered_answer(
            answers::to_json(answers::AppAuthConfig{.auth_url = ep.auth_url(),
                                                    .client_id = aa::kClientId,
                                                    .redirect_uri = ep.redirect_uri(),
                                                    .scope = aa::kScope,
                                                    .deep_link_scheme = aa::kDeepLinkScheme,
                                                    .deep_link_auth_callback_path = aa::kDeepLinkAuthCallbackPath}));
    });

    // The addresses the UI needs besides the sign-in configuration.
    table.bind<cmd::app_auth_endpoints>([](CommandCall&, const cmd::app_auth_endpoints::Args&) -> Outcome {
        const auto ep = aa::current_endpoints();
        return Json{{"server_url", ep.server}, {"identity_url", ep.identity_origin}};
    });

    table.bind<cmd::refresh_app_token>([](CommandCall& call, const cmd::refresh_app_token::Args&) -> Outcome {
        auto token = call.text("refreshToken");
        if (!token) return std::unexpected(token.error());
        auto account = call.opt_text("accountId");
        if (!account) return std::unexpected(account.error());
        aa::RefreshOptions options;
        options.token_endpoint = aa::current_endpoints().token_endpoint();
        auto r = aa::refresh_app_token(*token, options);
        if (!r) return std::unexpected(r.error());
        // The identity service has now spent the old refresh token. Keep the
        // new pair here, before answering, so that a page reloaded or closed
        // while the answer is on its way does not leave the account with a
        // spent token and sign it out; the page saves the same pair again.
        if (*account && (*account)->find_first_not_of(" \t\r\n") != std::string::npos) {
            const std::string refresh = r->refresh_token ? *r->refresh_token : *token;
            Json entry{{"access_token", r->access_token}, {"refresh_token", refresh}};
            if (auto kept = aa::account_credential_store().set(entry_name(**account), entry.dump()); !kept)
                platform::log_warn("app_auth",
                                   "refresh_app_token: the refreshed tokens were not kept: " + kept.error());
        }
        return lib::ordered_answer(answers::to_json(*r));
    });

    table.bind<cmd::app_auth_save_tokens>([](CommandCall& call, const cmd::app_auth_save_tokens::Args&) -> Outcome {
        auto id = account_id_arg(call, "accountId");
        if (!id) return std::unexpected(id.error());
        auto access = call.text("accessToken");
        if (!access) return std::unexpected(access.error());
        auto refresh = call.opt_text("refreshToken");
        if (!refresh) return std::unexpected(refresh.error());
        Json entry{{"access_token", *access}, {"refresh_token", *refresh ? Json(**refresh) : Json(nullptr)}};
        auto r = aa::account_credential_store().set(entry_name(*id), entry.dump());
        if (!r) return std::unexpected(r.error());
        return Json(nullptr);
    });

    table.bind<cmd::app_auth_load_tokens>([](CommandCall& call, const cmd::app_auth_load_tokens::Args&) -> Outcome {
        auto id = account_id_arg(call, "accountId");
        if (!id) return std::unexpected(id.error());
        auto text = aa::account_credential_store().get(entry_name(*id));
        if (!text) return std::unexpected(text.error());
        if (!*text) return Json(nullptr);
        auto t = read_entry(**text);
        if (!t) return std::unexpected(t.error());
        return Json{{"accessToken", t->access_token},
                    {"refreshToken", t->refresh_token ? Json(*t->refresh_token) : Json(nullptr)}};
    });

    // Answers whether there was an entry to move; an entry already under the
    // new id is replaced, since the moved tokens are the newer sign-in.
    table.bind<cmd::app_auth_move_tokens>([](CommandCall& call, const cmd::app_auth_move_tokens::Args&) -> Outcome {
        auto from = account_id_arg(call, "from");
        if (!from) return std::unexpected(from.error());
        auto to = account_id_arg(call, "to");
        if (!to) return std::unexpected(to.error());
        if (*from == *to) return Json(false);
        auto& store = aa::account_credential_store();
        auto text = store.get(entry_name(*from));
        if (!text) return std::unexpected(text.error());
        if (!*text) return Json(false);
        if (auto w = store.set(entry_name(*to), **text); !w) return std::unexpected(w.error());
        if (auto d = store.remove(entry_name(*from)); !d) return std::unexpected(d.error());
        return Json(true);
    });

    table.bind<cmd::app_auth_delete_tokens>([](CommandCall& call, const cmd::app_auth_delete_tokens::Args&) -> Outcome {
        auto id = account_id_arg(call, "accountId");
        if (!id) return std::unexpected(id.error());
        auto r = aa::account_credential_store().remove(entry_name(*id));
        if (!r) return std::unexpected(r.error());
        return Json(nullptr);
    });
}
