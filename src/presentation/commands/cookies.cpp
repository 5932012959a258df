// The cookie jar's six commands. Cookies are device-local: no change-log
// entry, no event.
#include "commands/answers.gen.hpp"
#include "commands/areas.gen.hpp"
#include "commands/args/cookies.gen.hpp"
#include "infrastructure/db/connection.hpp"
#include "infrastructure/http/cookie_jar.hpp"
#include "lib/area.hpp"
#include "lib/command.hpp"
#include "presentation/commands/app_db.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::presentation::commands {

using lib::CommandCall;
using lib::Json;
using lib::Outcome;
namespace rt = support::runtime;
namespace http = infrastructure::http;

namespace {

constexpr const char* kSelect =
    "SELECT id, domain, name, value, path, secure, http_only, same_site, expires_at, created_at FROM cookies ";

std::string trim_ws(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

}  // namespace

}  // namespace brevane_lib::presentation::commands

void brevane_lib::areas::attach_cookies(lib::AreaBuilder& area) {
    using namespace brevane_lib::presentation::commands;
    auto& table = area.commands();
    table.bind<cmd::get_cookies>([](CommandCall& call, const cmd::get_cookies::Args& a) -> Outcome {
        const auto* domain = &a.domain;
        const auto* account = &a.account_id;
        return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
            const std::int64_t now = rt::now_secs();
            auto st = *domain ? conn.cached(std::string(kSelect) +
                                            "WHERE account_id = ?1 AND (domain = ?2 OR ?2 LIKE '%.' || domain) AND "
                                            "(expires_at IS NULL OR expires_at > ?3) ORDER BY domain, path, name")
                              : conn.cached(std::string(kSelect) +
                                            "WHERE account_id = ?1 AND (expires_at IS NULL OR expires_at > ?2) "
                                            "ORDER BY domain, path, name");
            if (!st) return std::unexpected(st.error());
            st->bind(1, account->value_or(""));
            if (*domain)
                st->bind(2, **domain).bind(3, now);
            else
                st->bind(2, now);
            std::vector<answers::CookieRecord> out;
            for (;;) {
                auto row = st->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                for (int c : {0, 1, 2, 3, 4})
                    if (st->is_null(c))
                        return std::unexpected("Invalid column type Null at index: " + std::to_string(c));
                out.push_back({.id = st->text(0),
                               .domain = st->text(1),
                               .name = st->text(2),
                               .value = st->text(3),
                               .path = st->text(4),
                               .secure = st->int64(5) != 0,
                               .http_only = st->int64(6) != 0,
                               .same_site = st->opt_text(7),
                               .expires_at = st->opt_int64(8),
                               .created_at = st->int64(9)});
            }
            return lib::ordered_answer(answers::to_json(out));
        });
    });

    table.bind<cmd::update_cookie>([](CommandCall& call, const cmd::update_cookie::Args& a) -> Outcome {
        const auto *domain = &a.domain, *name = &a.name, *path = &a.path, *value = &a.value;
        const auto* expires = &a.expires_at;
        const auto* account = &a.account_id;
        // Stored the way the jar stores domains, so the cookie still matches.
        std::string d = trim_ws(*domain);
        d.erase(0, d.find_first_not_of('.') == std::string::npos ? d.size() : d.find_first_not_of('.'));
        for (char& c : d)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string p = path->empty() ? "/" : *path;
        if (auto bad = http::cookie_name_error(trim_ws(*name))) return std::unexpected(*bad);
        if (auto bad = http::cookie_text_error("value", *value)) return std::unexpected(*bad);
        return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
            auto r = conn.run(
                "INSERT INTO cookies (id, account_id, domain, name, value, path, created_at, expires_at) VALUES (?1, "
                "?2, "
                "?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(account_id, domain, name, path) DO UPDATE SET value=?5, "
                "expires_at=?8",
                {rt::new_id(), account->value_or(""), d, trim_ws(*name), *value, p, rt::now_ms(),
                 *expires ? infrastructure::db::Value(**expires) : infrastructure::db::Value(std::monostate{})});
            if (!r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });

    table.bind<cmd::delete_cookie>([](CommandCall& call, const cmd::delete_cookie::Args& a) -> Outcome {
        const auto *domain = &a.domain, *name = &a.name, *path = &a.path;
        const auto* account = &a.account_id;
        return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
            auto r = conn.run("DELETE FROM cookies WHERE account_id = ?1 AND domain = ?2 AND name = ?3 AND path = ?4",
                              {account->value_or(""), *domain, *name, path->empty() ? std::string("/") : *path});
            if (!r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });

    table.bind<cmd::cookie_header_for_url>([](CommandCall& call, const cmd::cookie_header_for_url::Args& a) -> Outcome {
        const auto* url = &a.url;
        const auto* account = &a.account_id;
        return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
            auto host = http::url_host(*url);
            if (!host) return Json("");
            auto r = http::cookie_header_for(conn, account->value_or(""), *host, http::url_path(*url),
                                             http::url_is_secure(*url), rt::now_secs());
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
    });

    table.bind<cmd::get_cookie_allowed_domains>(
        [](CommandCall& call, const cmd::get_cookie_allowed_domains::Args& a) -> Outcome {
            const auto* account = &a.account_id;
            return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
                auto text = http::read_cookie_allowed_domains(conn, http::cookie_allowed_domains_key(*account));
                if (!text) return std::unexpected(text.error());
                try {
                    Json j = Json::parse(text->value_or("[]"));
                    if (!j.is_array()) return std::unexpected("invalid type: " + j.dump() + ", expected a sequence");
                    for (const auto& e : j)
                        if (!e.is_string()) return std::unexpected("invalid type: " + e.dump() + ", expected a string");
                    return j;
                } catch (const std::exception& e) {
                    return std::unexpected(std::string(e.what()));
                }
            });
        });

    table.bind<cmd::set_cookie_allowed_domains>([](CommandCall& call,
                                                   const cmd::set_cookie_allowed_domains::Args& a) -> Outcome {
        const auto* domains = &a.domains;
        const auto* account = &a.account_id;
        return on_app_db(call, [&](infrastructure::db::Connection& conn) -> Outcome {
            auto r =
                conn.run("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=?2",
                         {http::cookie_allowed_domains_key(*account), Json(*domains).dump()});
            if (!r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    });
}
