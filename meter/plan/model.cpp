#include "plan/model.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/rows.hpp"

namespace brevane_meter::plan {

using nlohmann::json;

namespace {

std::string trim_ws(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Nanoseconds per unit, or 0 for an unknown unit.
long double unit_ns(const std::string& u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1e3L;
    if (u == "ms") return 1e6L;
    if (u == "s") return 1e9L;
    if (u == "m") return 60e9L;
    if (u == "h") return 3600e9L;
    return 0;
}

constexpr long double kMaxNs = 9.2e18L;

std::expected<std::chrono::nanoseconds, std::string> duration_text(const std::string& given) {
    auto bad = [&] { return std::unexpected("invalid duration " + json(given).dump()); };
    std::string s = trim_ws(given);
    if (s.empty() || s == "0") return std::chrono::nanoseconds(0);
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.empty()) return bad();
    long double total = 0;
    size_t i = 0;
    auto is_digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    while (i < s.size()) {
        const size_t start = i;
        while (is_digit(i)) ++i;
        const bool whole = i > start;
        if (i < s.size() && s[i] == '.') {
            ++i;
            const size_t frac = i;
            while (is_digit(i)) ++i;
            if (i == frac) return bad();  // "5." has no fraction
        } else if (!whole) {
            return bad();
        }
        const long double num = std::strtold(s.substr(start, i - start).c_str(), nullptr);
        const size_t ustart = i;
        while (i < s.size() && !is_digit(i) && s[i] != '.') ++i;
        const long double mul = unit_ns(s.substr(ustart, i - ustart));
        if (mul == 0) return bad();
        total += num * mul;
        if (total > kMaxNs) return bad();
    }
    auto n = static_cast<int64_t>(std::llround(total));
    return std::chrono::nanoseconds(neg ? -n : n);
}

// Reading fails by throwing this inside the module; read_plan_text turns it into a value.
struct Fail {
    std::string message;
};

[[noreturn]] void fail(const std::string& m) { throw Fail{"parsePlan: " + m}; }

const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& object_at(const json& v, const std::string& location) {
    if (!v.is_object()) fail("expected an object at " + location);
    return v;
}

// An optional object member: absent gives nullptr, anything but an object fails.
const json* object_member(const json& obj, const char* key, const std::string& location) {
    auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    return &object_at(*it, location);
}

std::string text(const json& obj, const char* key, const std::string& where, const std::string& fallback = {}) {
    const json* v = member(obj, key);
    if (!v) return fallback;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number() || v->is_boolean()) return v->dump();
    fail("expected a text at " + where + "." + key);
}

std::optional<std::string> opt_text(const json& obj, const char* key, const std::string& where) {
    if (!member(obj, key)) return std::nullopt;
    return text(obj, key, where);
}

std::optional<bool> flag(const json& obj, const char* key, const std::string& where) {
    const json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) fail("expected true or false at " + where + "." + key);
    return v->get<bool>();
}

std::optional<double> number(const json& obj, const char* key, const std::string& where) {
    const json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) fail("expected a number at " + where + "." + key);
    return v->get<double>();
}

std::optional<int64_t> whole(const json& obj, const char* key, const std::string& where) {
    auto d = number(obj, key, where);
    if (!d) return std::nullopt;
    if (!std::isfinite(*d) || std::fabs(*d) > 9e18) fail("number out of range at " + where + "." + key);
    if (std::floor(*d) != *d) fail("expected a whole number at " + where + "." + key);
    return static_cast<int64_t>(*d);
}

Duration duration(const json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    auto d = read_duration(*it);
    if (!d) fail(d.error() + " at " + where + "." + key);
    return *d;
}

const json& list(const json& obj, const char* key, const std::string& where) {
    static const json empty = json::array();
    const json* v = member(obj, key);
    if (!v) return empty;
    if (!v->is_array()) fail("expected a list at " + where + "." + key);
    return *v;
}

std::vector<Pair> pairs(const json& obj, const char* key, const std::string& where) {
    std::vector<Pair> out;
    const json& l = list(obj, key, where);
    for (size_t i = 0; i < l.size(); ++i) {
        const std::string at = where + "." + key + "[" + std::to_string(i) + "]";
        const json& p = object_at(l[i], at);
        out.push_back({text(p, "name", at), text(p, "value", at)});
    }
    return out;
}

VarList variables(const json& obj, const std::string& where) {
    VarList out;
    const json* v = object_member(obj, "variables", where.empty() ? "variables" : where + ".variables");
    if (!v) return out;
    for (auto& [k, val] : v->items()) {
        if (val.is_string())
            out.emplace_back(k, val.get<std::string>());
        else if (val.is_null())
            out.emplace_back(k, "");
        else
            out.emplace_back(k, val.dump());
    }
    return out;
}

Defaults read_defaults(const json& d) {
    const std::string w = "defaults";
    Defaults out;
    out.timeout = duration(d, "timeout", w);
    out.insecure = flag(d, "insecure", w);
    out.http2 = flag(d, "http2", w);
    out.keep_alive = flag(d, "keepAlive", w);
    out.follow_redirects = flag(d, "followRedirects", w);
    out.cookie_jar = flag(d, "cookieJar", w);
    out.max_body_bytes = whole(d, "maxBodyBytes", w);
    out.headers = pairs(d, "headers", w);
    out.user_agent = text(d, "userAgent", w);
    return out;
}

DataSource read_source(const json& s, const std::string& w) {
    DataSource out;
    out.name = text(s, "name", w);
    out.path = text(s, "path", w);
    out.format = text(s, "format", w);
    out.share = text(s, "share", w);
    out.recycle = flag(s, "recycle", w);
    out.stop_at_eof = flag(s, "stopAtEOF", w).value_or(false);
    out.delimiter = text(s, "delimiter", w);
    out.no_header = flag(s, "noHeader", w).value_or(false);
    if (auto it = s.find("columns"); it != s.end()) out.columns = *it;
    if (auto it = s.find("groups"); it != s.end()) out.groups = *it;
    return out;
}

LoadProfile read_load(const json& l, const std::string& w) {
    LoadProfile out;
    out.kind = text(l, "kind", w);
    out.users = whole(l, "users", w);
    out.duration = duration(l, "duration", w);
    out.ramp_up = duration(l, "rampUp", w);
    out.ramp_down = duration(l, "rampDown", w);
    const json& stages = list(l, "stages", w);
    for (size_t i = 0; i < stages.size(); ++i) {
        const json& st = object_at(stages[i], "stage");
        const std::string at = w + ".stages[" + std::to_string(i) + "]";
        Stage s;
        s.duration = duration(st, "duration", at).value_or(std::chrono::nanoseconds(0));
        s.users = whole(st, "users", at);
        out.stages.push_back(s);
    }
    out.max_rps = number(l, "maxRPS", w);
    out.rate = number(l, "rate", w);
    out.max_vus = whole(l, "maxVUs", w);
    out.pre_alloc_vus = whole(l, "preAllocVUs", w);
    out.start_users = whole(l, "startUsers", w);
    out.step = whole(l, "step", w);
    out.step_duration = duration(l, "stepDuration", w);
    out.fail_rate = number(l, "failRate", w);
    out.slo_latency = duration(l, "sloLatency", w);
    out.spike_users = whole(l, "spikeUsers", w);
    out.spike_duration = duration(l, "spikeDuration", w);
    out.graceful_stop = duration(l, "gracefulStop", w);
    return out;
}

Body read_body(const json& b, const std::string& w) {
    Body out;
    out.type = text(b, "type", w);
    out.content = text(b, "content", w);
    out.content_type = text(b, "contentType", w);
    out.file = text(b, "file", w);
    out.fields = pairs(b, "fields", w);
    out.query = text(b, "query", w);
    if (auto it = b.find("variables"); it != b.end()) out.variables = *it;
    out.service = text(b, "service", w);
    out.method = text(b, "method", w);
    return out;
}

HttpStep read_http(const json& h, const std::string& w) {
    HttpStep out;
    if (const json* m = member(h, "method"); m && !m->is_string()) fail("expected a text at " + w + ".method");
    out.method = text(h, "method", w, "GET");
    out.url = text(h, "url", w);
    out.headers = pairs(h, "headers", w);
    out.query = pairs(h, "query", w);
    if (const json* b = object_member(h, "body", "body")) out.body = read_body(*b, w + ".body");
    if (const json* a = object_member(h, "auth", "auth")) {
        const std::string at = w + ".auth";
        out.auth =
            Auth{text(*a, "type", at), text(*a, "token", at), text(*a, "username", at), text(*a, "password", at)};
    }
    out.timeout = duration(h, "timeout", w);
    out.follow_redirects = flag(h, "followRedirects", w);
    out.capture_body = flag(h, "captureBody", w);
    out.fail_on_assertion = flag(h, "failOnAssertion", w);
    out.max_body_bytes = whole(h, "maxBodyBytes", w);
    out.success_status = text(h, "successStatus", w);
    return out;
}

Think read_think(const json& t, const std::string& w) {
    return Think{text(t, "kind", w),    duration(t, "duration", w), duration(t, "min", w),
                 duration(t, "max", w), duration(t, "mean", w),     duration(t, "stdDev", w)};
}

WebSocket read_ws(const json& s, const std::string& w) {
    WebSocket out;
    out.action = text(s, "action", w);
    out.url = text(s, "url", w);
    out.headers = pairs(s, "headers", w);
    out.payload = text(s, "payload", w);
    out.binary = flag(s, "binary", w);
    out.match = text(s, "match", w);
    out.regex = flag(s, "regex", w);
    out.timeout = duration(s, "timeout", w);
    out.conn_id = text(s, "connId", w);
    return out;
}

Assertion read_assertion(const json& a, const std::string& w) {
    Assertion out;
    out.type = text(a, "type", w);
    out.name = text(a, "name", w);
    out.negate = flag(a, "not", w).value_or(false);
    const json& codes = list(a, "status", w);
    for (size_t i = 0; i < codes.size(); ++i) {
        if (!codes[i].is_number()) fail("expected a number at " + w + ".status[" + std::to_string(i) + "]");
        const double code = codes[i].get<double>();
        if (!(code >= 0 && code <= 999) || std::floor(code) != code)
            fail("expected a status code (0 to 999) at " + w + ".status[" + std::to_string(i) + "]");
        out.status.push_back(static_cast<int64_t>(code));
    }
    out.range = text(a, "range", w);
    out.header = text(a, "header", w);
    out.value = text(a, "value", w);
    out.pattern = text(a, "pattern", w);
    out.path = text(a, "path", w);
    out.op = text(a, "op", w);
    out.max = duration(a, "max", w);
    out.max_bytes = whole(a, "maxBytes", w);
    return out;
}

Extractor read_extractor(const json& e, const std::string& w) {
    Extractor out;
    out.type = text(e, "type", w);
    out.var = text(e, "var", w);
    out.path = text(e, "path", w);
    out.pattern = text(e, "pattern", w);
    out.group = whole(e, "group", w);
    out.header = text(e, "header", w);
    out.cookie = text(e, "cookie", w);
    if (auto it = e.find("match"); it != e.end()) out.match = *it;
    out.default_value = opt_text(e, "default", w);
    out.required = flag(e, "required", w);
    return out;
}

std::vector<Step> read_steps(const json& l, const std::string& prefix, int depth);

Step read_step(const json& v, const std::string& w, int depth) {
    if (depth > 64) fail("steps nested too deeply at " + w);
    const json& s = object_at(v, w);
    Step out;
    out.type = text(s, "type", w);
    out.name = text(s, "name", w);
    out.enabled = flag(s, "enabled", w);
    auto required = [&](const char* key) -> const json& {
        auto it = s.find(key);
        if (it == s.end()) fail("expected an object at " + w + "." + key);
        return object_at(*it, w + "." + key);
    };
    if (out.type == "http")
        out.http = read_http(required("http"), w + ".http");
    else if (out.type == "think")
        out.think = read_think(required("think"), w + ".think");
    else if (out.type == "loop") {
        const std::string at = w + ".loop";
        const json& l = required("loop");
        out.loop = Loop{whole(l, "count", at), opt_text(l, "while", at), whole(l, "maxIterations", at)};
    } else if (out.type == "if") {
        const std::string at = w + ".if";
        const json& i = required("if");
        out.if_ = If{text(i, "expression", at), read_steps(list(i, "else", at), at + ".else", depth + 1)};
    } else if (out.type == "ws")
        out.ws = read_ws(required("ws"), w + ".ws");
    out.steps = read_steps(list(s, "steps", w), w + ".steps", depth + 1);
    const json& as = list(s, "assertions", w);
    for (size_t k = 0; k < as.size(); ++k) {
        const std::string at = w + ".assertions[" + std::to_string(k) + "]";
        out.assertions.push_back(read_assertion(object_at(as[k], at), at));
    }
    const json& ex = list(s, "extractors", w);
    for (size_t k = 0; k < ex.size(); ++k) {
        const std::string at = w + ".extractors[" + std::to_string(k) + "]";
        out.extractors.push_back(read_extractor(object_at(ex[k], at), at));
    }
    out.pre_script = text(s, "preScript", w);
    out.post_script = text(s, "postScript", w);
    return out;
}

std::vector<Step> read_steps(const json& l, const std::string& prefix, int depth) {
    std::vector<Step> out;
    for (size_t j = 0; j < l.size(); ++j) out.push_back(read_step(l[j], prefix + "[" + std::to_string(j) + "]", depth));
    return out;
}

ThreadGroup read_group(const json& v, const std::string& w) {
    const json& g = object_at(v, w);
    ThreadGroup out;
    out.name = text(g, "name", w);
    out.start_after = duration(g, "startAfter", w);
    auto load = g.find("load");
    if (load == g.end()) fail("expected an object at " + w + ".load");
    out.load = read_load(object_at(*load, w + ".load"), w + ".load");
    out.variables = variables(g, w);
    if (const json* t = object_member(g, "transport", "transport")) {
        const std::string at = w + ".transport";
        out.transport = Transport{duration(*t, "timeout", at), flag(*t, "insecure", at), flag(*t, "http2", at),
                                  flag(*t, "keepAlive", at)};
    }
    out.iterations = whole(g, "iterations", w);
    out.on_error = text(g, "onError", w);
    out.steps = read_steps(list(g, "steps", w), w + ".steps", 0);
    return out;
}

}  // namespace

std::expected<Duration, std::string> read_duration(const json& v) {
    if (v.is_null()) return Duration{};
    if (v.is_number()) {
        const long double ns = v.get<double>() * 1e6L;
        if (std::fabs(ns) > kMaxNs) return std::unexpected("invalid duration value: " + v.dump());
        return Duration{std::chrono::nanoseconds(static_cast<int64_t>(std::llround(ns)))};
    }
    if (!v.is_string()) return std::unexpected("invalid duration value: " + v.dump());
    auto d = duration_text(v.get<std::string>());
    if (!d) return std::unexpected(d.error());
    return Duration{*d};
}

std::expected<Plan, std::string> read_plan_text(const std::string& text_in) {
    json p;
    try {
        p = json::parse(text_in);
    } catch (const json::exception& e) {
        // Syntax, and numbers past the double range (3E770), which the reader reports apart.
        return std::unexpected(std::string("parsePlan: invalid JSON: ") + e.what());
    }
    if (data::nests_deeper_than(p, data::kMaxJsonDepth))
        return std::unexpected("parsePlan: invalid JSON: nested deeper than " + std::to_string(data::kMaxJsonDepth) +
                               " levels");
    try {
        object_at(p, "$");
        if (!p.contains("planVersion")) fail("missing required field \"planVersion\"");
        Plan out;
        out.plan_version = p["planVersion"];
        out.name = text(p, "name", "$");
        out.variables = variables(p, "");
        const json& secrets = list(p, "secrets", "$");
        for (size_t i = 0; i < secrets.size(); ++i) {
            if (!secrets[i].is_string()) fail("expected a text at secrets[" + std::to_string(i) + "]");
            out.secrets.push_back(secrets[i].get<std::string>());
        }
        const json& sources = list(p, "dataSources", "$");
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string at = "dataSources[" + std::to_string(i) + "]";
            out.data_sources.push_back(read_source(object_at(sources[i], at), at));
        }
        if (const json* d = object_member(p, "defaults", "defaults")) out.defaults = read_defaults(*d);
        const json& groups = list(p, "groups", "$");
        for (size_t i = 0; i < groups.size(); ++i)
            out.groups.push_back(read_group(groups[i], "groups[" + std::to_string(i) + "]"));
        if (const json* t = member(p, "thresholds")) {
            if (!t->is_array()) fail("expected a list at thresholds");
            out.thresholds = *t;
        }
        out.max_requests = whole(p, "maxRequests", "$");
        out.max_duration = duration(p, "maxDuration", "$");
        return out;
    } catch (const Fail& f) {
        return std::unexpected(f.message);
    }
}

std::expected<Plan, std::string> read_plan_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("open " + path + ": " + std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(errno));
    return read_plan_text(ss.str());
}

}  // namespace brevane_meter::plan
