#include "infrastructure/oauth/authorize.hpp"

#include <condition_variable>
#include <mutex>

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "infrastructure/http/url.hpp"
#include "infrastructure/oauth/token_request.hpp"
#include "support/text/base64.hpp"
#include "support/process/spawn.hpp"
#include "support/net/server.hpp"

extern char** environ;

namespace brevane_lib::infrastructure::oauth {

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brevane</title></head><body>"
    "<p>Sign-in finished. You can return to Brevane.</p>"
    "<script>window.close()</script></body></html>";

constexpr const char* kCancelled = "authorization cancelled";

std::map<std::string, std::string> pairs_of(std::string_view query) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : form_parse(query)) out[k] = v;
    return out;
}

}  // namespace

std::string base64url(std::string_view bytes) { return support::text::base64url_encode(bytes); }

std::string random_url_token(std::size_t n) {
    std::string raw(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the secure random generator failed");
    return base64url(raw);
}

std::string pkce_challenge_s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::expected<PreparedAuthorization, std::string> prepare_authorization(const AuthorizeArgs& a) {
    PreparedAuthorization p;
    p.state = a.state && !a.state->empty() ? *a.state : random_url_token(24);
    if (a.pkce) p.verifier = random_url_token(48);
    // Unicode white space around the address is not part of it.
    std::string trimmed = a.auth_url;
    while (!trimmed.empty() && is_blank(std::string_view(trimmed).substr(0, 1))) trimmed.erase(0, 1);
    while (!trimmed.empty() && is_blank(std::string_view(trimmed).substr(trimmed.size() - 1))) trimmed.pop_back();
    auto url = http::parse_url(trimmed);
    if (!url) return std::unexpected("invalid authorization URL: " + url.error());
    Form pairs{{"client_id", a.client_id},
               {"redirect_uri", a.redirect_uri},
               {"response_type", a.response_type},
               {"state", p.state}};
    if (a.scope && !a.scope->empty()) pairs.emplace_back("scope", *a.scope);
    if (p.verifier) {
        pairs.emplace_back("code_challenge", pkce_challenge_s256(*p.verifier));
        pairs.emplace_back("code_challenge_method", "S256");
    }
    for (const auto& e : a.extra_params)
        if (takes_part(e) && e.send_in == "url") pairs.emplace_back(e.key, e.value);
    const std::string extra = form_serialize(pairs);
    const std::string old = url->query.value_or("");
    url->query = old.empty() ? extra : old + "&" + extra;
    p.url = url->serialize();
    return p;
}

std::map<std::string, std::string> parse_redirect_query(const std::string& fragment) {
    auto u = http::parse_url("http://x/?" + fragment);
    if (!u) return {};
    return pairs_of(u->query.value_or(""));
}

nlohmann::ordered_json authorize_result_to_json(const AuthorizeResult& r) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (r.code) o["code"] = *r.code;
    if (r.fragment_params) {
        nlohmann::ordered_json f = nlohmann::ordered_json::object();
        for (const auto& [k, v] : *r.fragment_params) f[k] = v;
        o["fragmentParams"] = std::move(f);
    }
    o["state"] = r.state;
    if (r.pkce_verifier) o["pkceVerifier"] = *r.pkce_verifier;
    return o;
}

std::expected<AuthorizeResult, std::string> read_redirect(const std::string& redirect_url,
                                                          const PreparedAuthorization& prepared, bool implicit) {
    auto u = http::parse_url(redirect_url);
    if (!u) return std::unexpected(u.error());
    std::map<std::string, std::string> params;
    if (implicit) {
        std::string fragment = u->fragment.value_or("");
        params = parse_redirect_query(fragment.substr(0, fragment.find('#')));
    } else {
        params = pairs_of(u->query.value_or(""));
    }
    auto get = [&](const char* k) -> std::optional<std::string> {
        auto it = params.find(k);
        return it == params.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (get("state").value_or("") != prepared.state)
        return std::unexpected(std::string("state mismatch \u2014 possible CSRF, discarding response"));
    if (auto error = get("error"))
        return std::unexpected("authorization denied: " + *error + " " + get("error_description").value_or(""));
    AuthorizeResult r;
    r.state = prepared.state;
    r.pkce_verifier = prepared.verifier;
    if (implicit) {
        r.fragment_params = std::move(params);
    } else {
        r.code = get("code");
        if (!r.code) return std::unexpected(std::string("redirect did not include an authorization code"));
    }
    return r;
}

void LoopbackWait::cancel() {
    std::lock_guard lock(m);
    cancelled = true;
    cv.notify_all();
}

std::expected<void, std::string> open_in_system_browser(const std::string& url) {
    // The browser outlives the program: it must hold none of our descriptors.
    return support::process::start_detached({"xdg-open", url});
}

std::expected<std::string, std::string> wait_for_loopback_redirect(const std::string& redirect_uri,
                                                                   const std::string& authorization_url,
                                                                   const LoopbackOptions& options) {
    auto redirect = http::parse_url(redirect_uri);
    if (!redirect) return std::unexpected("invalid redirect URI: " + redirect.error());
    if (redirect->host != "127.0.0.1" && redirect->host != "localhost")
        return std::unexpected(
            std::string("browser-mode authorization requires a loopback (127.0.0.1/localhost) redirect URI"));
    if (!redirect->port)
        return std::unexpected(std::string("browser-mode authorization requires an explicit port in the redirect URI"));
    const std::uint16_t port = *redirect->port;
    const std::string path = redirect->path.empty() ? "/" : redirect->path;
    const std::string host = redirect->host;

    auto outcome = options.state ? options.state : std::make_shared<LoopbackWait>();

    support::net::ServerOptions so;
    so.address = "127.0.0.1";
    so.port = port;
    so.io_threads = 1;
    so.handler_threads = 1;
    // Browsers open spare connections and may leave them idle; each gets a
    // short time for its head, and the listener keeps waiting for the
    // redirect meanwhile.
    so.limits.header_timeout = options.head_limit;
    so.limits.idle_timeout = options.head_limit;
    so.limits.write_timeout = options.head_limit;
    so.limits.max_header = 16 * 1024;
    so.limits.max_body = 16 * 1024;
    so.limits.max_connections = 32;
    so.limits.stop_grace = std::chrono::milliseconds(500);
    so.handler = [outcome, path, host, port](support::net::Request& req, support::net::Reply reply) {
        support::net::Response page = support::net::Response::text(200, kPage, "text/html; charset=utf-8");
        page.close = true;
        reply(std::move(page));
        if (req.target.compare(0, path.size(), path) != 0) return;
        std::lock_guard lock(outcome->m);
        if (outcome->url) return;
        outcome->url = "http://" + host + ":" + std::to_string(port) + req.target;
        outcome->cv.notify_all();
    };
    support::net::Server server(std::move(so));
    if (auto started = server.start(); !started)
        return std::unexpected("failed to bind loopback port " + std::to_string(port) + ": " + started.error());
    const auto cancelled = [&] {
        std::lock_guard lock(outcome->m);
        return outcome->cancelled && !outcome->url;
    };
    // Cancelled before the page was shown: the user never sees it.
    if (cancelled()) {
        server.stop();
        return std::unexpected(std::string(kCancelled));
    }
    if (auto opened = options.open(authorization_url); !opened) {
        server.stop();
        return std::unexpected("failed to open browser: " + opened.error());
    }
    std::optional<std::string> got;
    bool stopped = false;
    {
        std::unique_lock lock(outcome->m);
        outcome->cv.wait_for(lock, options.wait, [&] { return outcome->url.has_value() || outcome->cancelled; });
        got = outcome->url;
        stopped = outcome->cancelled;
    }
    server.stop();
    if (!got) return std::unexpected(std::string(stopped ? kCancelled : "authorization timed out"));
    auto rebuilt = http::parse_url(*got);
    if (!rebuilt) return std::unexpected(rebuilt.error());
    return rebuilt->serialize();
}

std::expected<AuthorizeResult, std::string> run_authorize(const AuthorizeArgs& a, const WindowMode& window_mode,
                                                          const LoopbackOptions& options) {
    const bool implicit = a.response_type == "token";
    if (implicit && a.use_browser)
        return std::unexpected(
            std::string("Implicit grant cannot use the system browser: the token fragment never reaches the app. "
                        "Use the built-in window instead."));
    auto prepared = prepare_authorization(a);
    if (!prepared) return std::unexpected(prepared.error());
    std::expected<std::string, std::string> redirect;
    if (a.use_browser)
        redirect = wait_for_loopback_redirect(a.redirect_uri, prepared->url, options);
    else if (window_mode)
        redirect = window_mode(prepared->url, a.redirect_uri);
    else
        redirect = std::unexpected(std::string(
            "The in-app sign-in window is only available in the desktop app; use the system browser instead."));
    if (!redirect) return std::unexpected(redirect.error());
    return read_redirect(*redirect, *prepared, implicit);
}

}  // namespace brevane_lib::infrastructure::oauth
