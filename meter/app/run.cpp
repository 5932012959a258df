#include "run.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/plan_run.hpp"
#include "app/thresholds.hpp"
#include "app/verify.hpp"
#include "auth/auth.hpp"
#include "base/context.hpp"
#include "base/duration.hpp"
#include "dashboard/dashboard.hpp"
#include "engine/engine.hpp"
#include "httpfile/request.hpp"
#include "metrics/aggregator.hpp"
#include "report/report.hpp"
#include "scenario/scenario.hpp"
#include "term/term.hpp"
#include "tui/live_view.hpp"
#include "tui/summary.hpp"
#include "auth/authfile.hpp"

namespace brevane_meter::cmd {

namespace {
using Nanos = std::chrono::nanoseconds;
using nlohmann::ordered_json;

struct Durations {
    Nanos duration, ramp_up, timeout, step_duration, slo_latency, spike_duration;
};

std::expected<Durations, std::string> parse_durations(const Flags& f) {
    Durations d;
    for (auto [name, text, dst] :
         {std::tuple{"--duration", &f.duration, &d.duration}, std::tuple{"--ramp-up", &f.ramp_up, &d.ramp_up},
          std::tuple{"--timeout", &f.timeout, &d.timeout},
          std::tuple{"--step-duration", &f.step_duration, &d.step_duration},
          std::tuple{"--slo-latency", &f.slo_latency, &d.slo_latency},
          std::tuple{"--spike-duration", &f.spike_duration, &d.spike_duration}}) {
        auto v = base::parse_duration(*text);
        if (!v)
            return std::unexpected(std::string("invalid argument ") + base::quote(*text) + " for \"" + name +
                                   "\" flag: " + v.error());
        *dst = *v;
    }
    return d;
}

std::expected<httpfile::Vars, std::string> parse_vars(const std::vector<std::string>& vals) {
    httpfile::Vars out;
    for (auto& v : vals) {
        auto eq = v.find('=');
        if (eq == std::string::npos) return std::unexpected("invalid --var " + base::quote(v) + ", expected k=v");
        out[httpfile::trim(v.substr(0, eq))] = v.substr(eq + 1);
    }
    return out;
}

bool has_header(const httpfile::Request& r, const std::string& key) {
    for (auto& h : r.headers)
        if (strcasecmp(h.key.c_str(), key.c_str()) == 0) return true;
    return false;
}

std::unique_ptr<scenario::Scenario> build_scenario(const Flags& f, const Durations& d, std::string* err) {
    std::string s = f.scenario;
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    using namespace std::chrono;
    if (s.empty() || s == "load") {
        auto l = std::make_unique<scenario::Load>();
        l->users = f.users;
        l->duration = d.duration.count() == 0 && f.requests == 0 ? Nanos(seconds(10)) : d.duration;
        l->ramp_up = d.ramp_up;
        return l;
    }
    if (s == "capacity") {
        auto c = std::make_unique<scenario::Capacity>();
        c->start_users = f.start_users;
        c->step = f.step;
        c->step_duration = d.step_duration;
        c->fail_rate = f.fail_rate;
        c->slo_latency = d.slo_latency;
        return c;
    }
    if (s == "spike") {
        auto p = std::make_unique<scenario::Spike>();
        p->users = f.users;
        p->duration = d.duration.count() == 0 ? Nanos(seconds(30)) : d.duration;
        p->spike_users = f.spike_users;
        p->spike_duration = d.spike_duration;
        return p;
    }
    if (s == "soak") {
        auto k = std::make_unique<scenario::Soak>();
        k->users = f.users;
        k->duration = d.duration.count() == 0 ? Nanos(minutes(5)) : d.duration;
        return k;
    }
    *err = "unknown scenario " + base::quote(f.scenario) + " (load|capacity|spike|soak)";
    return nullptr;
}

std::vector<report::KV> run_params(const Flags& f, const Durations& d, engine::Path path) {
    std::vector<report::KV> rows{{"Users", std::to_string(f.users)}, {"Timeout", base::format_duration(d.timeout)}};
    rows.push_back({"HTTP engine", path == engine::Path::Builtin ? "built-in HTTP/1.1" : "libcurl"});
    if (f.requests > 0) rows.push_back({"Request budget", std::to_string(f.requests)});
    if (d.duration.count() > 0) rows.push_back({"Duration", base::format_duration(d.duration)});
    if (f.rate > 0) rows.push_back({"Rate cap", scenario::fmt("%.0f req/s", f.rate)});
    if (d.ramp_up.count() > 0) rows.push_back({"Ramp-up", base::format_duration(d.ramp_up)});
    if (f.http2) rows.push_back({"HTTP/2", "on"});
    if (f.insecure) rows.push_back({"TLS verify", "off (insecure)"});
    return rows;
}

// Values that cannot mean what was typed are refused before any load: a
// negative duration would never end, no users would send nothing and report success.
constexpr double kMinRate = 0.001, kMaxRate = 1e7;

std::expected<void, std::string> check_values(const Flags& f, const Durations& d) {
    auto bad = [](const std::string& flag, const std::string& text, const std::string& why) {
        return std::unexpected("invalid argument " + base::quote(text) + " for \"" + flag + "\" flag: " + why);
    };
    for (auto [name, text, v] :
         {std::tuple{"--duration", &f.duration, d.duration}, std::tuple{"--ramp-up", &f.ramp_up, d.ramp_up},
          std::tuple{"--timeout", &f.timeout, d.timeout},
          std::tuple{"--step-duration", &f.step_duration, d.step_duration},
          std::tuple{"--slo-latency", &f.slo_latency, d.slo_latency},
          std::tuple{"--spike-duration", &f.spike_duration, d.spike_duration}})
        if (v.count() < 0) return bad(name, *text, "must not be negative");
    for (auto [name, v] : {std::pair{"--users", f.users}, std::pair{"--start-users", f.start_users},
                           std::pair{"--step", f.step}, std::pair{"--spike-users", f.spike_users}})
        if (v < 1) return bad(name, std::to_string(v), "must be at least 1");
    if (f.requests < 0) return bad("--requests", std::to_string(f.requests), "must not be negative (0 = unlimited)");
    if (!std::isfinite(f.rate) || f.rate < 0)
        return bad("--rate", scenario::fmt("%g", f.rate), "must be a number of requests per second, 0 or more");
    // Beyond these a send's due time (k / rate) leaves the clock's range.
    if (f.rate != 0 && (f.rate < kMinRate || f.rate > kMaxRate))
        return bad("--rate", scenario::fmt("%g", f.rate),
                   "must be 0 (no cap) or between " + scenario::fmt("%g", kMinRate) + " and " +
                       scenario::fmt("%g", kMaxRate) + " requests per second");
    if (d.timeout.count() == 0) return bad("--timeout", f.timeout, "must be above 0");
    if (f.engine != "auto" && f.engine != "builtin" && f.engine != "curl")
        return bad("--engine", f.engine, "expected auto, builtin or curl");
    if (!std::isfinite(f.fail_rate) || f.fail_rate < 0 || f.fail_rate > 1)
        return bad("--fail-rate", scenario::fmt("%g", f.fail_rate), "must be a fraction between 0 and 1");
    return {};
}

}  // namespace

void Out::text(const std::string& s) {
    if (events_) return;  // standard output carries only event lines then
    std::lock_guard lk(mu_);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

void Out::err(const std::string& s) {
    std::lock_guard lk(mu_);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

void Out::event(const std::string& ev) { event(ev, ordered_json::object()); }

void Out::event(const std::string& ev, const ordered_json& payload) {
    if (!events_) return;
    ordered_json j;
    j["ev"] = ev;
    for (auto& [k, v] : payload.items()) j[k] = v;
    // invalid UTF-8 from a target is replaced, so the reader never stops
    const std::string line = j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard lk(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Out::failure(const std::string& message, bool sign_in) {
    event("error", ordered_json{{"message", message}});
    err("error: " + message + "\n");
    if (sign_in) err("sign in first: brevane auth login\n");
}

std::expected<void, std::string> run_meter(std::shared_ptr<base::Context> root, Flags& f, Out& out, int& exit_code) {
    auto d = parse_durations(f);
    if (!d) return std::unexpected(d.error());
    if (auto c = check_values(f, *d); !c) return c;
    const std::string url = f.positional.empty() ? "" : f.positional[0];
    std::vector<httpfile::Request> reqs;
    std::string target;
    std::unique_ptr<scenario::Scenario> scen;
    engine::Options opts{f.requests, f.rate, d->timeout, f.insecure, f.http2};
    opts.path = f.engine == "curl"      ? engine::Path::Curl
                : f.engine == "builtin" ? engine::Path::Builtin
                                        : engine::Path::Auto;
    bool account_token_needed = f.auth;
    metrics::Aggregator agg;
    std::unique_ptr<PlanRunner> planner;

    if (!f.plan.empty()) {
        auto vars = parse_vars(f.vars);
        if (!vars) return std::unexpected(vars.error());
        auto made = PlanRunner::make({f.plan, *vars, f.insecure}, agg);
        if (!made) return std::unexpected(made.error());
        planner = std::move(*made);
        target = planner->target();
        account_token_needed = planner->needs_account_token();
    } else if (!f.file.empty()) {
        auto vars = parse_vars(f.vars);
        if (!vars) return std::unexpected(vars.error());
        auto parsed = httpfile::parse_file(f.file, *vars);
        if (!parsed) return std::unexpected("parse " + f.file + ": " + parsed.error());
        if (!url.empty()) out.err("note: --file takes precedence over the URL argument\n");
        reqs = *parsed;
        for (size_t i = 0; i < reqs.size(); ++i)
            if (auto why = engine::url_problem(reqs[i].url); !why.empty())
                return std::unexpected("parse " + f.file + ": request " + std::to_string(i + 1) + ": " + why);
        target = f.file + " (" + std::to_string(reqs.size()) + " request(s))";
    } else {
        if (url.empty()) return std::unexpected("provide a URL argument or --file");
        if (auto why = engine::url_problem(url); !why.empty()) return std::unexpected(why);
        auto r = httpfile::from_flags(f.method, url, f.headers, f.body);
        if (!r) return std::unexpected(r.error());
        target = r->method + " " + url;
        reqs.push_back(*r);
    }

    if (account_token_needed) {
        auto tok = auth::token();
        if (!tok) return std::unexpected((planner ? "plan: " : "--auth: ") + tok.error());
        if (planner) planner->set_account_token(*tok);
        for (auto& r : reqs)
            if (!has_header(r, "Authorization")) r.headers.push_back({"Authorization", "Bearer " + *tok});
        if (auto e = auth::email(); !e.empty()) out.err("Authenticated as " + e + "\n");
    }

    if (!scen && !planner) {
        std::string err;
        scen = build_scenario(f, *d, &err);
        if (!scen) return std::unexpected(err);
    }

    {
        std::string server = f.server;
        if (server.empty())
            if (const char* s = std::getenv("BREVANE_SERVER_URL"); s) server = s;
        const auto lower = [](std::string h) {
            for (auto& c : h) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            return h;
        };
        // Without --verify the run's own targets were judged private by who
        // started it; any other host a redirect leads to is judged as a
        // first target would be.
        std::set<std::string> own;
        if (!f.verify) {
            if (planner)
                for (auto& u : planner->urls())
                    if (u.find("{{") == std::string::npos) own.insert(lower(host_of(u)));
            for (auto& r : reqs) own.insert(lower(host_of(r.url)));
        }
        std::string token;
        if (f.verify) {
            auto tok = auth::token();
            if (!tok) return std::unexpected(tok.error());
            token = *tok;
        } else if (auto tok = auth::token()) {
            token = *tok;
        }
        // Every request and every redirect hop: private and loopback hosts pass,
        // others are asked about once; a failed question is a refusal.
        struct Checked {
            std::mutex mu;
            std::map<std::string, bool> hosts;
        };
        auto checked = std::make_shared<Checked>();
        opts.allowed = [checked, server, token, lower, own = std::move(own), tell = !f.verify](const std::string& url) {
            const std::string host = host_of(url);
            if (host.empty()) return false;
            if (exempt_host(host) || own.contains(lower(host))) return true;
            std::lock_guard lk(checked->mu);
            if (auto it = checked->hosts.find(host); it != checked->hosts.end()) return it->second;
            auto v = token.empty()
                         ? std::expected<VerifyOutcome, std::string>(std::unexpected(std::string("not signed in")))
                         : verify_targets({url}, server, token);
            const bool ok = v && v->verified;
            // Said once a host: each request that meets it counts as failed.
            if (!ok && tell)
                std::fprintf(stderr, "warning: nothing is sent to %s: a public host must be a verified target (%s)\n",
                             host.c_str(), v ? "this account has not verified it" : v.error().c_str());
            return checked->hosts[host] = ok;
        };
        if (planner) planner->set_allowed(opts.allowed);
    }

    if (f.verify) {
        std::vector<std::string> urls;
        // A URL still holding {{variables}} says nothing of where it goes: each
        // request is checked again with its values filled in, before it is sent.
        if (planner)
            for (auto& u : planner->urls())
                if (u.find("{{") == std::string::npos) urls.push_back(u);
        for (auto& r : reqs) urls.push_back(r.url);
        std::string server = f.server;
        if (server.empty())
            if (const char* s = std::getenv("BREVANE_SERVER_URL"); s) server = s;
        auto tok = auth::token();
        if (!tok) return std::unexpected(tok.error());
        auto v = verify_targets(urls, server, *tok);
        if (!v) return std::unexpected(v.error());
        if (!v->verified) {
            out.event("not_verified", ordered_json{{"host", v->host}, {"instructions", v->instructions}});
            out.err("error: " + v->host + " is not a verified target of this account\n");
            exit_code = 4;
            return {};
        }
    }

    // A plan drives engines of its own; this one then stays idle.
    engine::Engine eng(opts, reqs, agg);
    if (!planner && f.engine == "builtin" && eng.path() != engine::Path::Builtin)
        out.err("note: the built-in HTTP path cannot carry this run (" + eng.builtin_refused() + "); using libcurl\n");
    scenario::Scenario& load = planner ? static_cast<scenario::Scenario&>(*planner) : *scen;
    const auto mode = term::detect(stdout, f.plain);
    const auto th = term::new_theme(mode);
    std::unique_ptr<dashboard::Server> dash;
    std::thread dash_thread;
    if (f.web && !f.no_dashboard) {
        dash = std::make_unique<dashboard::Server>([&agg] { return agg.snapshot(); });
        auto url = dash->listen(f.dashboard);
        if (!url) {
            out.err(th.warn("warning: web dashboard disabled: " + url.error()) + "\n");
            dash.reset();
        } else {
            dash_thread = std::thread([&dash, root] { dash->serve(root); });
            out.text(th.subtle("Web dashboard: ") + th.accent(*url) + "\n");
            if (f.open) dashboard::open_browser(*url);
        }
    }
    struct JoinDash {
        std::thread& t;
        std::shared_ptr<base::Context> root;
        ~JoinDash() {
            if (t.joinable()) {
                root->cancel();
                t.join();
            }
        }
    } join_dash{dash_thread, root};

    auto run_ctx = root->child();
    if (!planner) eng.start(run_ctx);
    out.event("start", ordered_json{{"target", target}, {"scenario", load.name()}});
    scenario::Verdict verdict;
    if (mode == term::Mode::Live && !out.events()) {
        tui::LiveView view({th, [&agg] { return agg.snapshot(); }, target, load.name(),
                            [run_ctx] { run_ctx->cancel(); }, dash ? dash->url() : ""});
        tui::LineWriter log_writer(view);
        std::thread scenario_task([&] {
            verdict = load.run(*run_ctx, eng, [&log_writer](const std::string& l) { log_writer.write(l + "\n"); });
            eng.stop();
            agg.set_finished();
            view.post_finished();
        });
        view.run(root);
        scenario_task.join();
    } else {
        out.text(th.title("Target ") + th.accent(target) + "\n" + th.subtle("Scenario: " + load.name()) + "\n\n");

        // progress: plain lines every 5 s, or tick events every second
        auto progress_stop = base::Context::make();
        std::thread progress([&] {
            const auto period = out.events() ? std::chrono::seconds(1) : std::chrono::seconds(5);
            while (!progress_stop->wait_for(period)) {
                if (run_ctx->cancelled()) break;
                auto s = agg.snapshot();
                if (out.events())
                    out.event("tick", ordered_json{{"snapshot", metrics::to_json(s)}});
                else
                    out.text(tui::progress_line(s) + "\n");
            }
        });
        scenario::LogFn log = [&](const std::string& line) {
            if (out.events())
                out.event("log", ordered_json{{"line", line}});
            else
                out.text(line + "\n");
        };
        verdict = load.run(*run_ctx, eng, log);
        eng.stop();
        progress_stop->cancel();
        progress.join();
    }
    agg.set_finished();
    auto snap = agg.snapshot();
    scenario::count_drained_requests(verdict, snap);
    if (planner) apply_thresholds(planner->thresholds(), planner->figures(snap), verdict);
    // Which clock the latencies were read from decides how they compare with other tools.
    verdict.fields["Latency timed from"] = !planner && f.rate > 0
                                               ? "each request's due time at the fixed rate (not its late send)"
                                               : "each request's send";
    out.text(tui::render_summary(target, load.name(), verdict, th, snap));

    report::Input in{target,
                     load.name(),
                     planner ? planner->params() : run_params(f, *d, eng.path()),
                     verdict.summary,
                     {},
                     snap,
                     std::chrono::system_clock::now()};
    for (auto& [k, v] : verdict.fields) in.verdict_fields.push_back({k, v});
    if (auto w = report::write_html(f.out, in); !w) {
        run_ctx->cancel();
        return std::unexpected("write report: " + w.error());
    }
    out.text("\n" + th.success("✓ Report written to ") + th.accent(f.out) + "\n");
    if (!f.json_out.empty()) {
        if (auto w = report::write_json(f.json_out, snap); !w) {
            run_ctx->cancel();
            return std::unexpected("write json: " + w.error());
        }
        out.text(th.success("✓ Raw snapshot written to ") + th.accent(f.json_out) + "\n");
    }
    ordered_json v{{"scenario", verdict.scenario}, {"summary", verdict.summary}, {"fields", ordered_json::object()}};
    for (auto& [k, val] : verdict.fields) v["fields"][k] = val;
    out.event("summary", ordered_json{{"snapshot", metrics::to_json(snap)}, {"verdict", v}, {"report", f.out}});
    if (dash && !root->cancelled()) {
        out.text("\n" + th.subtle("Web dashboard still live at " + dash->url() + " — press Ctrl+C to exit.") + "\n");
        root->wait();
    }
    run_ctx->cancel();
    return {};
}

}  // namespace brevane_meter::cmd
