// The database commands: the data sources of an account and their secrets
// (db_data), and the live sessions on them (db_sessions).
//
// A session command can wait on its server for as long as a statement runs,
// so each runs on a thread of its own and answers from there; the command
// threads of the program stay free for the rest (a cancel among them).
#include <chrono>
#include <condition_variable>
#include <thread>

#include "commands/areas.gen.hpp"
#include "commands/args/db_data.gen.hpp"
#include "commands/args/db_sessions.gen.hpp"
#include "infrastructure/app_auth/account_store.hpp"
#include "infrastructure/db_client/ds_store.hpp"
#include "infrastructure/db_client/masking.hpp"
#include "infrastructure/db_client/sessions.hpp"
#include "infrastructure/db_client/ssh.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "presentation/commands/app_db.hpp"
#include "presentation/commands/databases.hpp"
#include "presentation/commands/db_consoles.hpp"
#include "presentation/commands/history_writes.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace dbc = infrastructure::db_client;
using Ordered = nlohmann::ordered_json;

DatabaseSessions::~DatabaseSessions() { stop_sweep(); }

void DatabaseSessions::bind(platform::AppHandle& app) {
    std::call_once(bound_, [&] {
        table.set_emit([&app](std::string_view event, const Ordered& payload) { app.emit_ordered(event, payload); });
    });
}

void DatabaseSessions::start_sweep(std::chrono::milliseconds period) {
    std::lock_guard lk(m_);
    if (sweeper_.joinable()) return;
    sweeper_ = std::thread([this, period] {
        std::unique_lock lk(m_);
        while (!stop_) {
            if (cv_.wait_for(lk, period, [&] { return stop_; })) break;
            lk.unlock();
            table.reap_idle(rt::now_ms());
            lk.lock();
        }
    });
}

void DatabaseSessions::stop_sweep() {
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
}

DatabaseSessions& sessions_of(CommandCall& call) {
    auto& s = call.app().state<DatabaseSessions>();
    s.bind(call.app());
    return s;
}

Outcome on_own_thread(CommandCall& call, std::function<Outcome()> body) {
    auto answer = call.answer_later();
    std::thread([answer = std::move(answer), body = std::move(body)] {
        Outcome out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::unexpected(std::string("database command failed: ") + e.what());
        }
        answer(std::move(out));
    }).detach();
    return Json(nullptr);
}

void SessionCallStop::page_gone() {
    std::lock_guard lk(m_);
    gone_ = true;
    if (running_) (void)table_.cancel(session_id_, account_id_);
}

Outcome on_session_thread(CommandCall& call, const std::string& session_id, const std::string& account_id,
                          std::function<Outcome(SessionCallStop&)> body) {
    auto stop = std::make_shared<SessionCallStop>(sessions_of(call).table, session_id, account_id);
    auto page = call.page_connection();
    const std::uint64_t watch = page ? page->on_gone([stop] { stop->page_gone(); }) : 0;
    return on_own_thread(call, [stop, page, watch, body = std::move(body)]() -> Outcome {
        auto out = body(*stop);
        if (page) page->forget(watch);
        return out;
    });
}

namespace {

dbc::CredentialStore& secrets() { return infrastructure::app_auth::account_credential_store(); }

Outcome not_in_account() { return std::unexpected(std::string(dbc::kNotInAccount)); }

// Runs fn when the data source is the account's.
template <class F>
Outcome owned(dbc::Connection& c, const std::string& id, const std::string& account, F&& fn) {
    auto own = dbc::check_ds_owner(c, id, account);
    if (!own) return std::unexpected(own.error());
    if (!*own) return not_in_account();
    return std::forward<F>(fn)();
}

Outcome answer_list(std::expected<std::vector<Ordered>, std::string> r) {
    if (!r) return std::unexpected(r.error());
    Ordered arr = Ordered::array();
    for (auto& v : *r) arr.push_back(std::move(v));
    return lib::ordered_answer(arr);
}

template <class T>
Outcome answer_records(std::expected<std::vector<T>, std::string> r) {
    if (!r) return std::unexpected(r.error());
    Ordered arr = Ordered::array();
    for (const auto& v : *r) arr.push_back(dbc::to_json(v));
    return lib::ordered_answer(arr);
}

Outcome answer_nothing(const std::expected<void, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

const char* secret_entry_kind(const std::string& kind) {
    if (kind == "password") return "password";
    if (kind == "ssh_password") return "ssh-password";
    if (kind == "ssh_passphrase") return "ssh-passphrase";
    return nullptr;
}

// What a connection test connects with.
struct TestInputs {
    dbc::ConnectSecrets secrets;
    std::optional<std::string> stored_fp;
    bool password_withheld = false;  // a stored password kept back from another target
};

// How surely the TLS settings tell the server apart: not at all, perhaps,
// encrypted only, its chain checked (also "require" with a CA file), its
// chain and name checked.
int tls_strength(const dbc::DataSourceConfig& c) {
    switch (c.ssl_mode) {
        case dbc::SslMode::Disable: return 0;
        case dbc::SslMode::Prefer: return 1;
        case dbc::SslMode::Require: return c.ca_cert_path ? 3 : 2;
        case dbc::SslMode::VerifyCa: return 3;
        case dbc::SslMode::VerifyFull: return 4;
    }
    return 0;
}

bool same_jump_host(const std::optional<dbc::SshConfig>& a, const std::optional<dbc::SshConfig>& b) {
    return a && b && a->host == b->host && a->port == b->port && a->user == b->user;
}

// Whether the settings reach the server and user a password was saved for,
// the same way: through the same jump host (or none), with TLS no weaker and
// checked against the same roots.
bool same_route(const dbc::DataSourceConfig& saved, const dbc::DataSourceConfig& now) {
    if (saved.host != now.host || saved.port != now.port || saved.user != now.user) return false;
    const bool jump = saved.ssh && saved.ssh->enabled;
    if (jump != (now.ssh && now.ssh->enabled) || (jump && !same_jump_host(saved.ssh, now.ssh))) return false;
    if (tls_strength(now) < tls_strength(saved)) return false;
    return tls_strength(saved) < 3 || saved.ca_cert_path == now.ca_cert_path;
}

// The secrets a connection test may use. Stored ones only for a data source
// of the caller's account, and only for the target they were saved for: a
// test against another server, or the same one reached another way, gets no
// stored password unless it is typed again.
std::expected<TestInputs, std::string> test_secrets(dbc::Connection& c, const dbc::TestDataSourceArgs& a) {
    dbc::ConnectSecrets given = a.secrets_override.value_or(dbc::ConnectSecrets{});
    if (!a.ds_id) return TestInputs{given};
    auto row = dbc::load_data_source(c, *a.ds_id);
    if (!row) return TestInputs{given};
    if (!*row) return TestInputs{given};
    if ((*row)->account_id != a.account_id) return std::unexpected(std::string(dbc::kNotInAccount));
    auto saved = dbc::read_data_source_config_text((*row)->config_json);
    if (!saved) return TestInputs{given, (*row)->ssh_host_key_fp};
    auto stored = dbc::load_stored_secrets(c, secrets(), a.ds_id, std::nullopt);
    TestInputs in{given};
    dbc::ConnectSecrets& out = in.secrets;
    if (!out.password && stored.password) {
        if (same_route(*saved, a.config))
            out.password = stored.password;
        else
            in.password_withheld = true;
    }
    const bool same_jump = same_jump_host(saved->ssh, a.config.ssh);
    if (same_jump) {
        if (!out.ssh_password) out.ssh_password = stored.ssh_password;
        if (!out.ssh_passphrase) out.ssh_passphrase = stored.ssh_passphrase;
        if (!out.ssh_key_inline) out.ssh_key_inline = stored.ssh_key_inline;
    }
    // The trusted key is checked whatever else was edited: a key that changed
    // is a mismatch, taken only after the user forgets the old one.
    in.stored_fp = (*row)->ssh_host_key_fp;
    return in;
}

void emit_query(CommandCall& call, const std::string& session, const std::string& exec, std::size_t index,
                const char* phase, std::optional<std::uint64_t> ms) {
    Ordered j;
    j["sessionId"] = session;
    j["execId"] = exec;
    j["stmtIndex"] = index;
    j["phase"] = phase;
    j["durationMs"] = ms ? Ordered(*ms) : Ordered(nullptr);
    call.app().emit_ordered("db://query", j);
}

std::optional<dbc::TxState> refresh_tx_state(dbc::SessionTable& t, const std::string& id, const std::string& account) {
    auto r = t.run_on_session<dbc::TxState>(
        id, account, [](dbc::DbDriver& d) -> dbc::DbResult<dbc::TxState> { return d.tx_state(); }, true);
    if (!r) return std::nullopt;
    return *r;
}

// A transaction command: busy, the operation, ready with the state after it.
Outcome tx_command(CommandCall& call, const std::string& id, const std::string& account,
                   std::function<dbc::DbResult<void>(dbc::DbDriver&)> op, const char* not_repeated,
                   bool explain_loss = false) {
    auto& t = sessions_of(call).table;
    (void)t.mark_busy(id, account);
    auto r = t.run_on_session<bool>(
        id, account,
        [&](dbc::DbDriver& d) -> dbc::DbResult<bool> {
            auto v = op(d);
            if (!v) return std::unexpected(v.error());
            return true;
        },
        false, not_repeated);
    // A commit whose connection went away cannot say whether it took effect.
    if (!r && r.error() == dbc::kSessionLost && explain_loss) r = std::unexpected(std::string(not_repeated));
    (void)t.mark_ready(id, account, refresh_tx_state(t, id, account));
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

}  // namespace

// What an open request needs of the store. A stored configuration that does
// not read is refused with the reading error: connecting with the defaults
// would send the stored password to another server.
// A session on settings typed in the editor gets the stored secrets by the
// connection test's rules (a password only for the route it was saved for), and
// is a session of its own, so that nothing shared runs on settings not saved.
std::expected<dbc::OpenPlan, std::string> typed_plan(dbc::Connection& c, const dbc::OpenSessionArgs& a,
                                                     const std::string& owner, const std::string& password_mode) {
    if (a.purpose.kind != dbc::SessionPurpose::Kind::Console)
        return std::unexpected(std::string("settings not saved open only a session of its own"));
    auto gathered = test_secrets(c, {a.account_id, *a.config, a.ds_id, std::nullopt, std::nullopt});
    if (!gathered) return std::unexpected(gathered.error());
    dbc::OpenPlan plan;
    plan.ds_id = a.ds_id;
    plan.account_id = owner;
    plan.config = *a.config;
    // The password remembered for this session was given for the saved route;
    // a prompt or the stored one checked above stands in for it.
    plan.password_mode = password_mode == "session" ? "never" : password_mode;
    plan.stored = std::move(gathered->secrets);
    if (password_mode != "keychain") plan.stored.password.reset();
    plan.stored_fp = gathered->stored_fp;
    return plan;
}

std::expected<dbc::OpenPlan, std::string> open_plan(CommandCall& call, const dbc::OpenSessionArgs& a) {
    auto conn = rt::lock_app_db(call.app());
    if (!conn) return std::unexpected(conn.error());
    auto& c = **conn;
    auto own = dbc::check_ds_owner(c, a.ds_id, a.account_id);
    if (!own) return std::unexpected(own.error());
    if (!*own) return std::unexpected(std::string(dbc::kNotInAccount));
    auto row = dbc::load_data_source(c, a.ds_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string("data source not found"));
    if (a.config) return typed_plan(c, a, (*row)->account_id, (*row)->password_mode);
    auto config = dbc::read_data_source_config_text((*row)->config_json);
    if (!config) return std::unexpected("the stored settings of this data source cannot be read: " + config.error());
    dbc::OpenPlan plan;
    plan.ds_id = a.ds_id;
    plan.account_id = (*row)->account_id;
    plan.config = std::move(*config);
    plan.password_mode = (*row)->password_mode;
    plan.stored_fp = (*row)->ssh_host_key_fp;
    if (a.purpose.kind == dbc::SessionPurpose::Kind::Mcp && !plan.config.mcp_access) return plan;
    auto stored = dbc::load_stored_secrets(c, secrets(), a.ds_id, std::nullopt);
    if (plan.password_mode != "keychain") stored.password.reset();
    plan.stored = std::move(stored);
    return plan;
}

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_db_data(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    attach_db_consoles(table);

    table.bind<cmd::db_ds_list>([](CommandCall& call, const cmd::db_ds_list::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            auto rows = dbc::list_data_source_rows(c, a.account_id);
            if (!rows) return std::unexpected(rows.error());
            Ordered arr = Ordered::array();
            for (const auto& r : *rows) arr.push_back(dbc::data_source_view(c, secrets(), r));
            return lib::ordered_answer(arr);
        });
    });

    table.bind<cmd::db_ds_get>([](CommandCall& call, const cmd::db_ds_get::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            auto own = dbc::check_ds_owner(c, a.id, a.account_id);
            if (!own) return std::unexpected(own.error());
            if (!*own) return Json(nullptr);
            auto row = dbc::load_data_source(c, a.id);
            if (!row) return std::unexpected(row.error());
            if (!*row) return Json(nullptr);
            return lib::ordered_answer(dbc::data_source_view(c, secrets(), **row));
        });
    });

    table.bind<cmd::db_ds_save>([](CommandCall& call, const cmd::db_ds_save::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            return ordered(dbc::save_data_source(c, secrets(), a.args, rt::now_ms()));
        });
    });

    table.bind<cmd::db_ds_delete>([](CommandCall& call, const cmd::db_ds_delete::Args& a) -> Outcome {
        {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            auto own = dbc::check_ds_owner(**conn, a.id, a.account_id);
            if (!own) return std::unexpected(own.error());
            if (!*own) return not_in_account();
        }
        if (auto r = dbc::delete_ds_secrets(secrets(), a.id); !r) return std::unexpected(r.error());
        if (auto* s = call.app().try_state<DatabaseSessions>()) s->table.forget_password(a.id);
        // A row still queued would outlive the data source's history.
        drain_history_writes(call.app());
        return on_app_db(call,
                         [&](dbc::Connection& c) { return answer_nothing(dbc::delete_data_source_row(c, a.id)); });
    });

    table.bind<cmd::db_ds_duplicate>([](CommandCall& call, const cmd::db_ds_duplicate::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            return owned(c, a.id, a.account_id, [&]() -> Outcome {
                return ordered(dbc::duplicate_data_source(c, secrets(), a.id, rt::new_id(), a.new_name, rt::now_ms()));
            });
        });
    });

    table.bind<cmd::db_ds_set_secret>([](CommandCall& call, const cmd::db_ds_set_secret::Args& a) -> Outcome {
        const std::string kind = a.kind->get<std::string>();
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            return owned(c, a.ds_id, a.account_id, [&]() -> Outcome {
                if (kind == "ssh_key_inline")
                    return answer_nothing(dbc::store_ssh_key_inline(c, secrets(), a.account_id, a.ds_id, a.value));
                if (kind == "password") {
                    auto mode = dbc::query_ds_password_mode(c, a.ds_id);
                    if (!mode) return std::unexpected(mode.error());
                    if (*mode != "keychain")
                        return std::unexpected(std::string(
                            "cannot store a password in the keychain: this data source's \"Save password\" mode is "
                            "not \"keychain\""));
                }
                return answer_nothing(dbc::put_ds_secret(secrets(), a.ds_id, secret_entry_kind(kind), a.value));
            });
        });
    });

    table.bind<cmd::db_ds_clear_secret>([](CommandCall& call, const cmd::db_ds_clear_secret::Args& a) -> Outcome {
        const std::string kind = a.kind->get<std::string>();
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            return owned(c, a.ds_id, a.account_id, [&]() -> Outcome {
                if (kind == "ssh_key_inline") return answer_nothing(dbc::clear_ssh_key_inline(c, a.ds_id));
                return answer_nothing(dbc::remove_ds_secret(secrets(), a.ds_id, secret_entry_kind(kind)));
            });
        });
    });

    table.bind<cmd::db_ds_trust_host_key>([](CommandCall& call, const cmd::db_ds_trust_host_key::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            return owned(c, a.ds_id, a.account_id,
                         [&]() { return answer_nothing(dbc::set_ssh_host_key_fp(c, a.ds_id, a.fingerprint)); });
        });
    });

    table.bind<cmd::db_ds_forget_host_key>([](CommandCall& call, const cmd::db_ds_forget_host_key::Args& a) -> Outcome {
        return on_app_db(call, [&](dbc::Connection& c) -> Outcome {
            return owned(c, a.ds_id, a.account_id,
                         [&]() { return answer_nothing(dbc::set_ssh_host_key_fp(c, a.ds_id, std::nullopt)); });
        });
    });
}

void brevane_lib::areas::attach_db_sessions(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    dbc::use_ssh_jump_hosts();
    area.manage<DatabaseSessions>();
    area.manage<HistoryWrites>();
    area.on_started(lib::step_order::kSessionReaper, [](platform::AppHandle& app) {
        if (auto* s = app.try_state<DatabaseSessions>()) {
            s->bind(app);
            s->start_sweep(std::chrono::seconds(30));
        }
    });
    area.on_exit(lib::step_order::kCloseSessions, [](platform::AppHandle& app) {
        if (auto* s = app.try_state<DatabaseSessions>()) {
            s->stop_sweep();
            s->table.close_all_sessions();
        }
        // The rows of the statements already answered reach the store before it closes.
        drain_history_writes(app);
    });

    table.bind<cmd::db_ds_test>([](CommandCall& call, const cmd::db_ds_test::Args& a) -> Outcome {
        std::expected<TestInputs, std::string> gathered;
        {
            auto conn = rt::lock_app_db(call.app());
            if (!conn) return std::unexpected(conn.error());
            gathered = test_secrets(**conn, a.args);
        }
        if (!gathered) return std::unexpected(gathered.error());
        return on_own_thread(call, [args = a.args, gathered = std::move(*gathered)]() -> Outcome {
            const auto start = std::chrono::steady_clock::now();
            auto d =
                dbc::connect_postgres(args.config, gathered.secrets, {gathered.stored_fp, args.trusted_host_key_fp});
            // The stored password was kept back: the user types it for this target.
            if (!d && gathered.password_withheld && dbc::is_auth_failure(d.error()))
                return std::unexpected(std::string(dbc::kPasswordRequired));
            if (!d) return std::unexpected(dbc::mask_url_password(d.error().message));
            auto v = (*d)->server_version();
            if (!v) return std::unexpected(dbc::mask_url_password(v.error().message));
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            (*d)->close();
            Ordered j;
            j["serverVersion"] = *v;
            j["latencyMs"] = static_cast<std::uint64_t>(ms.count());
            return lib::ordered_answer(j);
        });
    });

    table.bind<cmd::db_session_open>([](CommandCall& call, const cmd::db_session_open::Args& a) -> Outcome {
        auto plan = open_plan(call, a.args);
        if (!plan) return std::unexpected(plan.error());
        auto& s = sessions_of(call);
        return on_own_thread(call, [&s, args = a.args, plan = std::move(*plan)]() mutable -> Outcome {
            return ordered(s.table.open(std::move(plan), args.database, args.purpose, args.prompt_secrets,
                                        args.trusted_host_key_fp));
        });
    });

    table.bind<cmd::db_session_close>([](CommandCall& call, const cmd::db_session_close::Args& a) -> Outcome {
        return answer_nothing(sessions_of(call).table.close_session(a.session_id, a.account_id));
    });

    table.bind<cmd::db_session_status_all>([](CommandCall& call, const cmd::db_session_status_all::Args& a) -> Outcome {
        return answer_list(sessions_of(call).table.statuses(a.account_id));
    });

    table.bind<cmd::db_close_all>([](CommandCall& call, const cmd::db_close_all::Args& a) -> Outcome {
        sessions_of(call).table.close_account_sessions(a.account_id);
        return Json(nullptr);
    });

    table.bind<cmd::db_cancel>([](CommandCall& call, const cmd::db_cancel::Args& a) -> Outcome {
        return answer_nothing(sessions_of(call).table.cancel(a.session_id, a.account_id));
    });

    // The catalog lists change nothing, so they run again after a reconnect.
    table.bind<cmd::db_list_databases>([](CommandCall& call, const cmd::db_list_databases::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            auto r = t.run_on_session<std::vector<std::string>>(
                a.session_id, a.account_id,
                stop.guard<std::vector<std::string>>([](dbc::DbDriver& d) { return d.list_databases(); }), true);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
    });
    table.bind<cmd::db_list_schemas>([](CommandCall& call, const cmd::db_list_schemas::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            return answer_records(t.run_on_session<std::vector<dbc::SchemaInfo>>(
                a.session_id, a.account_id,
                stop.guard<std::vector<dbc::SchemaInfo>>([](dbc::DbDriver& d) { return d.list_schemas(); }), true));
        });
    });
    table.bind<cmd::db_list_extensions>([](CommandCall& call, const cmd::db_list_extensions::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            return answer_records(t.run_on_session<std::vector<dbc::ExtensionInfo>>(
                a.session_id, a.account_id,
                stop.guard<std::vector<dbc::ExtensionInfo>>([](dbc::DbDriver& d) { return d.list_extensions(); }),
                true));
        });
    });

    bind_catalog_commands(table);
    bind_editing_commands(table);

    table.bind<cmd::db_execute>([](CommandCall& call, const cmd::db_execute::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        platform::AppHandle* app = &call.app();
        return on_session_thread(
            call, a.args.session_id, a.args.account_id,
            [&t, &history = history_writes(call.app()), app, args = a.args](SessionCallStop& stop) -> Outcome {
                // The history rows name the session's data source and database.
                auto target = t.get_session(args.session_id, args.account_id);
                if (!target) return std::unexpected(target.error());
                const std::string ds_id = (*target)->ds_id;
                const std::string database = (*target)->database;
                target->reset();
                CommandCall emitter("db_execute", Json::object(), false, app);
                const std::string exec_id = rt::new_id();
                std::string out = "[";
                for (std::size_t i = 0; i < args.stmts.size(); ++i) {
                    if (stop.gone()) return std::unexpected(std::string(SessionCallStop::kPageGone));
                    emit_query(emitter, args.session_id, exec_id, i, "started", std::nullopt);
                    (void)t.mark_busy(args.session_id, args.account_id);
                    const auto start = std::chrono::steady_clock::now();
                    const std::vector<std::string> one = {args.stmts[i]};
                    // The transaction state is read with the statement, under the same hold
                    // of the driver: the state after it, without a second turn on the session.
                    std::optional<dbc::TxState> tx;
                    auto r = t.run_on_session<std::vector<dbc::ExecResult>>(
                        args.session_id, args.account_id,
                        stop.guard<std::vector<dbc::ExecResult>>([&](dbc::DbDriver& d) {
                            auto v = d.execute(one, args.opts);
                            tx = d.tx_state();
                            return v;
                        }),
                        false);
                    const auto ms =
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                    if (!r && r.error() == dbc::kSessionLost) tx.reset();
                    (void)t.mark_ready(args.session_id, args.account_id, tx);
                    auto finished = [&] {
                        emit_query(emitter, args.session_id, exec_id, i, "finished",
                                   static_cast<std::uint64_t>(ms.count()));
                    };
                    // A statement the page left before it began never ran: no history row.
                    if (!r && r.error() == SessionCallStop::kPageGone) {
                        finished();
                        return std::unexpected(r.error());
                    }
                    if (!r) {
                        record_execution_history(history, *app, ds_id, args.account_id, database, args.console_id,
                                                 args.stmts[i], ms.count(), nullptr);
                        finished();
                        return std::unexpected(r.error());
                    }
                    // One statement gives one outcome: the last, or an error when the driver gave none.
                    dbc::ExecResult outcome;
                    if (r->empty()) {
                        outcome.kind = dbc::ExecResult::Kind::Error;
                        outcome.error = dbc::db_error_from_message("no outcome returned for statement");
                    } else {
                        outcome = std::move(r->back());
                    }
                    record_execution_history(history, *app, ds_id, args.account_id, database, args.console_id,
                                             args.stmts[i], ms.count(), &outcome);
                    finished();
                    const bool stop = outcome.kind == dbc::ExecResult::Kind::Error;
                    if (i > 0) out += ',';
                    out += dbc::json_text(outcome);
                    if (stop) break;
                }
                out += ']';
                return platform::json_text_answer(std::move(out));
            });
    });

    table.bind<cmd::db_fetch_more>([](CommandCall& call, const cmd::db_fetch_more::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_session_thread(call, a.session_id, a.account_id, [&t, a](SessionCallStop& stop) -> Outcome {
            auto r = t.run_on_session<dbc::FetchPage>(
                a.session_id, a.account_id,
                stop.guard<dbc::FetchPage>([&](dbc::DbDriver& d) { return d.fetch_more(a.result_id, a.n); }), false);
            if (!r) return std::unexpected(r.error());
            return platform::json_text_answer(dbc::json_text(*r));
        });
    });

    table.bind<cmd::db_close_result>([](CommandCall& call, const cmd::db_close_result::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_own_thread(call, [&t, a]() -> Outcome {
            auto r = t.run_on_session<bool>(
                a.session_id, a.account_id,
                [&](dbc::DbDriver& d) -> dbc::DbResult<bool> {
                    d.close_result(a.result_id);
                    return true;
                },
                true);
            if (!r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });

    table.bind<cmd::db_set_search_path>([](CommandCall& call, const cmd::db_set_search_path::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_own_thread(call, [&t, a]() -> Outcome {
            auto r = t.run_on_session<bool>(
                a.session_id, a.account_id,
                [&](dbc::DbDriver& d) -> dbc::DbResult<bool> {
                    auto v = d.set_search_path(a.schemas);
                    if (!v) return std::unexpected(v.error());
                    return true;
                },
                true);
            if (!r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });

    table.bind<cmd::db_tx_state>([](CommandCall& call, const cmd::db_tx_state::Args& a) -> Outcome {
        auto& t = sessions_of(call).table;
        return on_own_thread(call, [&t, a]() -> Outcome {
            auto r = t.run_on_session<dbc::TxState>(
                a.session_id, a.account_id,
                [](dbc::DbDriver& d) -> dbc::DbResult<dbc::TxState> { return d.tx_state(); }, true);
            if (!r) return std::unexpected(r.error());
            return Json(dbc::tx_state_name(*r));
        });
    });

    table.bind<cmd::db_tx_set_mode>([](CommandCall& call, const cmd::db_tx_set_mode::Args& a) -> Outcome {
        const auto mode = a.mode->get<std::string>() == "manual" ? dbc::TxMode::Manual : dbc::TxMode::Auto;
        platform::AppHandle* app = &call.app();
        return on_own_thread(call, [app, a = a, mode]() -> Outcome {
            CommandCall c("db_tx_set_mode", Json::object(), false, app);
            return tx_command(
                c, a.session_id, a.account_id, [mode](dbc::DbDriver& d) { return d.set_tx_mode(mode); },
                "the connection was lost and has been opened again; the new connection is in auto mode");
        });
    });

    table.bind<cmd::db_tx_commit>([](CommandCall& call, const cmd::db_tx_commit::Args& a) -> Outcome {
        platform::AppHandle* app = &call.app();
        return on_own_thread(call, [app, a]() -> Outcome {
            CommandCall c("db_tx_commit", Json::object(), false, app);
            return tx_command(
                c, a.session_id, a.account_id, [](dbc::DbDriver& d) { return d.commit(); },
                "the connection was lost during the commit: whether the transaction was committed is unknown", true);
        });
    });

    table.bind<cmd::db_tx_rollback>([](CommandCall& call, const cmd::db_tx_rollback::Args& a) -> Outcome {
        platform::AppHandle* app = &call.app();
        return on_own_thread(call, [app, a]() -> Outcome {
            CommandCall c("db_tx_rollback", Json::object(), false, app);
            return tx_command(
                c, a.session_id, a.account_id, [](dbc::DbDriver& d) { return d.rollback(); },
                "the connection was lost: the server rolled the transaction back when the connection ended");
        });
    });
}
