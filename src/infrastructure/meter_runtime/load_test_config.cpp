#include "infrastructure/meter_runtime/load_test_config.hpp"

#include <charconv>
#include <cmath>

#include "support/json/fields.hpp"

namespace brevane_lib::infrastructure::meter_runtime {

namespace sj = support::json;

namespace {

using sj::into;
using sj::into_opt;
using Field = sj::FieldRule;

sj::Read<TextPair> as_pair(const sj::Json& v) {
    if (!v.is_array()) return std::unexpected(sj::invalid_type(v, "a tuple of size 2"));
    if (v.size() != 2)
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
    auto name = sj::as_text(v[0]);
    if (!name) return std::unexpected(name.error());
    auto value = sj::as_text(v[1]);
    if (!value) return std::unexpected(value.error());
    return TextPair{std::move(*name), std::move(*value)};
}

const sj::Reader<std::vector<TextPair>>& pairs() {
    static const auto list = sj::as_list<TextPair>(as_pair);
    return list;
}

Field text(std::string_view key, std::string& t) { return {key, true, true, into(t, sj::as_text)}; }
Field opt_text(std::string_view key, std::optional<std::string>& t) {
    return {key, false, false, into_opt(t, sj::as_text)};
}
Field flag_or(std::string_view key, bool& t) { return {key, false, false, into(t, sj::as_flag)}; }
Field opt_u32(std::string_view key, std::optional<std::uint32_t>& t) {
    return {key, false, false, into_opt(t, sj::as_int<std::uint32_t>)};
}
Field opt_u64(std::string_view key, std::optional<std::uint64_t>& t) {
    return {key, false, false, into_opt(t, sj::as_int<std::uint64_t>)};
}
Field opt_f64(std::string_view key, std::optional<double>& t) { return {key, false, false, into_opt(t, sj::as_f64)}; }

std::string secs(std::uint64_t n) { return std::to_string(n) + "s"; }

}  // namespace

std::expected<LoadTestConfig, std::string> read_load_test_config(const sj::Json& v) {
    LoadTestConfig c;
    auto fault = sj::read_fields(v, "LoadTestConfig",
                                 {text("url", c.url),
                                  opt_text("method", c.method),
                                  {"headers", false, false, into(c.headers, pairs())},
                                  opt_text("body", c.body),
                                  opt_u32("users", c.users),
                                  opt_u64("requests", c.requests),
                                  opt_u64("durationSecs", c.duration_secs),
                                  opt_u64("rampUpSecs", c.ramp_up_secs),
                                  opt_f64("rate", c.rate),
                                  opt_u64("timeoutSecs", c.timeout_secs),
                                  flag_or("insecure", c.insecure),
                                  flag_or("http2", c.http2),
                                  flag_or("auth", c.auth),
                                  opt_text("scenario", c.scenario),
                                  opt_u32("startUsers", c.start_users),
                                  opt_u32("step", c.step),
                                  opt_u64("stepDurationSecs", c.step_duration_secs),
                                  opt_f64("failRate", c.fail_rate),
                                  opt_u64("sloLatencyMs", c.slo_latency_ms),
                                  opt_u32("spikeUsers", c.spike_users),
                                  opt_u64("spikeDurationSecs", c.spike_duration_secs),
                                  flag_or("verify", c.verify),
                                  text("outPath", c.out_path),
                                  opt_text("planJson", c.plan_json),
                                  {"planVars", false, false, into_opt(c.plan_vars, pairs())}});
    return sj::finish(std::move(c), std::move(fault));
}

std::string number_text(double v) {
    if (!std::isfinite(v)) return v != v ? "NaN" : (v > 0 ? "inf" : "-inf");
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, r.ptr);
    if (out == "-0") out = "0";
    return out;
}

std::vector<std::string> meter_arguments(const LoadTestConfig& c, const std::filesystem::path& plan_path,
                                         const std::string& report_path, const std::optional<std::string>& server_url) {
    std::vector<std::string> a;
    auto add = [&](std::initializer_list<std::string> xs) { a.insert(a.end(), xs); };
    if (c.plan_mode()) {
        add({"--plan", plan_path.string(), "--events", "ndjson", "--out", report_path});
        if (c.plan_vars)
            for (const auto& [k, v] : *c.plan_vars) add({"--var", k + "=" + v});
        if (c.insecure) add({"--insecure"});
    } else {
        add({c.url, "--events", "ndjson", "--out", report_path});
        if (c.method) add({"-X", *c.method});
        for (const auto& [k, v] : c.headers) add({"-H", k + ": " + v});
        if (c.body) add({"--body", *c.body});
        if (c.users) add({"--users", std::to_string(*c.users)});
        if (c.requests) add({"--requests", std::to_string(*c.requests)});
        if (c.duration_secs) add({"--duration", secs(*c.duration_secs)});
        if (c.ramp_up_secs) add({"--ramp-up", secs(*c.ramp_up_secs)});
        if (c.rate) add({"--rate", number_text(*c.rate)});
        if (c.timeout_secs) add({"--timeout", secs(*c.timeout_secs)});
        if (c.insecure) add({"--insecure"});
        if (c.http2) add({"--http2"});
        if (c.auth) add({"--auth"});
        if (c.scenario) add({"--scenario", *c.scenario});
        if (c.start_users) add({"--start-users", std::to_string(*c.start_users)});
        if (c.step) add({"--step", std::to_string(*c.step)});
        if (c.step_duration_secs) add({"--step-duration", secs(*c.step_duration_secs)});
        if (c.fail_rate) add({"--fail-rate", number_text(*c.fail_rate)});
        if (c.slo_latency_ms) add({"--slo-latency", std::to_string(*c.slo_latency_ms) + "ms"});
        if (c.spike_users) add({"--spike-users", std::to_string(*c.spike_users)});
        if (c.spike_duration_secs) add({"--spike-duration", secs(*c.spike_duration_secs)});
    }
    if (c.verify) add({"--verify"});
    if (server_url && !server_url->empty()) add({"--server", *server_url});
    return a;
}

}  // namespace brevane_lib::infrastructure::meter_runtime
