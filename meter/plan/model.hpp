#pragma once
// A load-test plan as read from its JSON text. Durations are kept as
// nanoseconds; a key that was absent stays unset (std::nullopt or empty), so
// later stages can tell "not given" from "given as zero".
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_meter::plan {

using Duration = std::optional<std::chrono::nanoseconds>;

struct Pair {
    std::string name;
    std::string value;
};

// Variables in the order the plan lists them.
using VarList = std::vector<std::pair<std::string, std::string>>;

struct DataSource {
    std::string name, path, format, share;
    std::optional<bool> recycle;
    bool stop_at_eof = false;
    std::string delimiter;
    bool no_header = false;
    nlohmann::json columns;  // carried through as written
    nlohmann::json groups;
};

struct Defaults {
    Duration timeout;
    std::optional<bool> insecure, http2, keep_alive, follow_redirects, cookie_jar;
    std::optional<int64_t> max_body_bytes;
    std::vector<Pair> headers;
    std::string user_agent;
};

struct Transport {
    Duration timeout;
    std::optional<bool> insecure, http2, keep_alive;
};

struct Stage {
    std::chrono::nanoseconds duration{0};
    std::optional<int64_t> users;
};

struct LoadProfile {
    std::string kind;
    std::optional<int64_t> users;
    Duration duration, ramp_up, ramp_down;
    std::vector<Stage> stages;
    std::optional<double> max_rps, rate;
    std::optional<int64_t> max_vus, pre_alloc_vus, start_users, step;
    Duration step_duration;
    std::optional<double> fail_rate;
    Duration slo_latency;
    std::optional<int64_t> spike_users;
    Duration spike_duration, graceful_stop;
};

struct Body {
    std::string type, content, content_type, file;
    std::vector<Pair> fields;
    std::string query;
    nlohmann::json variables;  // null when absent
    std::string service, method;
};

struct Auth {
    std::string type, token, username, password;
};

struct HttpStep {
    std::string method = "GET";
    std::string url;
    std::vector<Pair> headers, query;
    std::optional<Body> body;
    std::optional<Auth> auth;
    Duration timeout;
    std::optional<bool> follow_redirects, capture_body, fail_on_assertion;
    std::optional<int64_t> max_body_bytes;
    std::string success_status;
};

struct Think {
    std::string kind;
    Duration duration, min, max, mean, std_dev;
};

struct Loop {
    std::optional<int64_t> count;
    std::optional<std::string> while_expr;
    std::optional<int64_t> max_iterations;
};

struct Step;

struct If {
    std::string expression;
    std::vector<Step> else_steps;
};

struct WebSocket {
    std::string action, url;
    std::vector<Pair> headers;
    std::string payload;
    std::optional<bool> binary;
    std::string match;
    std::optional<bool> regex;
    Duration timeout;
    std::string conn_id;
};

struct Assertion {
    std::string type, name;
    bool negate = false;
    std::vector<int64_t> status;
    std::string range, header, value, pattern, path, op;
    Duration max;
    std::optional<int64_t> max_bytes;
};

struct Extractor {
    std::string type, var, path, pattern;
    std::optional<int64_t> group;
    std::string header, cookie;
    nlohmann::json match;  // carried through as written
    std::optional<std::string> default_value;
    std::optional<bool> required;
};

struct Step {
    std::string type, name;
    std::optional<bool> enabled;
    std::optional<HttpStep> http;
    std::optional<Think> think;
    std::optional<Loop> loop;
    std::optional<If> if_;
    std::optional<WebSocket> ws;
    std::vector<Step> steps;
    std::vector<Assertion> assertions;
    std::vector<Extractor> extractors;
    std::string pre_script, post_script;
};

struct ThreadGroup {
    std::string name;
    Duration start_after;
    LoadProfile load;
    VarList variables;
    std::optional<Transport> transport;
    std::optional<int64_t> iterations;
    std::string on_error;
    std::vector<Step> steps;
};

struct Plan {
    nlohmann::json plan_version;  // as written; the checks judge it
    std::string name;
    VarList variables;
    std::vector<std::string> secrets;
    std::vector<DataSource> data_sources;
    Defaults defaults;
    std::vector<ThreadGroup> groups;
    nlohmann::json thresholds = nlohmann::json::array();  // as written
    std::optional<int64_t> max_requests;
    Duration max_duration;
};

// A duration value: absent or null is unset, a number is milliseconds, a text
// is a sum of terms such as 1m30s.
std::expected<Duration, std::string> read_duration(const nlohmann::json& v);

std::expected<Plan, std::string> read_plan_text(const std::string& text);
std::expected<Plan, std::string> read_plan_file(const std::string& path);

}  // namespace brevane_meter::plan
