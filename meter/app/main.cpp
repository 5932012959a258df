// The meter's command line: its flags, help and version, and the signals
// that stop a run; the run itself is run.cpp's.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/build_stamp.hpp"
#include "app/run.hpp"
#include "auth/auth.hpp"
#include "auth/authfile.hpp"
#include "base/context.hpp"
#include "base/duration.hpp"

namespace brevane_meter::cmd {

namespace {
void add_flags(CLI::App& app, Flags& f) {
    app.add_option("url", f.positional, "target URL")->expected(0, -1);
    app.add_option("--file", f.file, "path to a .http/.rest request file (wins over the URL arg)");
    app.add_option("-X,--method", f.method, "HTTP method for the direct-URL request");
    app.add_option("-H,--header", f.headers, "request header \"Key: Value\" (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--body", f.body, "request body, or @path to read it from a file");
    app.add_option("--var", f.vars, "variable k=v for {{var}} substitution (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("-u,--users", f.users, "number of virtual users (concurrency)");
    app.add_option("-n,--requests", f.requests, "total request budget across all users (0 = unlimited)");
    app.add_option("-d,--duration", f.duration, "test duration (0 = until budget or default)");
    app.add_option("--ramp-up", f.ramp_up, "linearly start users over this period");
    app.add_option("--rate", f.rate, "global requests-per-second cap (0 = unlimited)");
    app.add_option("--timeout", f.timeout, "per-request timeout");
    app.add_flag("--insecure", f.insecure, "skip TLS certificate verification");
    app.add_flag("--http2", f.http2, "attempt HTTP/2");
    app.add_flag(
        "--auth", f.auth,
        "attach your Brevane access token to load requests (a signed-in session is required to run regardless)");
    app.add_option("--scenario", f.scenario, "scenario: load | capacity | spike | soak");
    app.add_option("--start-users", f.start_users, "capacity: initial user count");
    app.add_option("--step", f.step, "capacity: users added per step");
    app.add_option("--step-duration", f.step_duration, "capacity: duration of each step/probe");
    app.add_option("--fail-rate", f.fail_rate, "capacity: error/timeout rate SLO (fraction)");
    app.add_option("--slo-latency", f.slo_latency, "capacity: p99 latency SLO (0 = off)");
    app.add_option("--spike-users", f.spike_users, "spike: burst user count");
    app.add_option("--spike-duration", f.spike_duration, "spike: burst duration");
    app.add_flag("--web", f.web, "also serve the browser dashboard (default: terminal dashboard only)");
    app.add_option("--dashboard", f.dashboard, "web dashboard listen address (only with --web)");
    app.add_flag("--no-dashboard", f.no_dashboard, "disable the web dashboard even with --web");
    app.add_flag("--open{true}", f.open, "open the web dashboard in a browser (only with --web)");
    app.add_flag("--plain", f.plain, "disable the live terminal dashboard (plain line output for CI/pipes)");
    app.add_option("--out", f.out, "HTML report output path");
    app.add_option("--json", f.json_out, "optional raw snapshot JSON output path");
    app.add_option("--events", f.events, "machine output on standard output: ndjson");
    app.add_option("--plan", f.plan, "run a load-test plan file (.meter.json)");
    app.add_flag("--verify", f.verify, "refuse targets that are not verified for the signed-in account");
    app.add_option("--server", f.server, "team server address for --verify");
    app.add_option("--engine", f.engine,
                   "HTTP path: auto (built-in HTTP/1.1 when the run allows it), builtin, or curl");
}

std::shared_ptr<base::Context> root_context() {
    auto root = base::Context::make();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([root, set] {
        int sig;
        sigwait(&set, &sig);
        root->cancel();
        // a second signal ends the process at once
        sigset_t again = set;
        sigwait(&again, &sig);
        std::_Exit(130);
    }).detach();
    return root;
}
int meter_main(int argc, char** argv) {
    CLI::App app{"Brevane Meter — console HTTP load-testing tool", "brevane-meter"};
    app.footer(
        "Brevane Meter fires HTTP load at a target, measures it, and shows a live local dashboard plus a "
        "self-contained HTML report.");
    Flags f;
    add_flags(app, f);
    auto* version = app.add_subcommand("version", "Print version information");
    version->allow_extras(false);
    app.require_subcommand(0, 1);

    bool events = false;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--events" && std::string(argv[i + 1]) == "ndjson") events = true;
    Out out(events);
    auto fail = [&](const std::string& msg, int code) {
        out.failure(msg, code == 3);
        return code;
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return fail(e.what(), 1);
    }
    if (version->parsed()) {
        std::printf("brevane-meter %s (commit %s, built %s)\n", "0.3.0", kMeterCommit, kMeterBuilt);
        return 0;
    }
    if (auto s = auth::require_session(); !s) return fail(s.error(), authfile::is_sign_in_error(s.error()) ? 3 : 1);
    if (f.positional.size() > 1)
        return fail("accepts at most 1 arg(s), received " + std::to_string(f.positional.size()), 1);
    if (!f.events.empty() && f.events != "ndjson")
        return fail("unsupported --events " + base::quote(f.events) + " (ndjson)", 1);

    auto root = root_context();
    int code = 0;
    auto r = run_meter(root, f, out, code);
    if (!r) return fail(r.error(), authfile::is_sign_in_error(r.error()) ? 3 : 1);
    return code;
}

}  // namespace

}  // namespace brevane_meter::cmd

int main(int argc, char** argv) { return brevane_meter::cmd::meter_main(argc, argv); }
