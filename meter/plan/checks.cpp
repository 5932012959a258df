#include "plan/checks.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "engine/engine.hpp"

namespace brevane_meter::plan {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

bool one_of(const std::string& v, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return v == n; });
}

std::string quoted(const std::string& v) { return nlohmann::json(v).dump(); }

struct Checker {
    std::vector<Finding> out;

    void add(std::string location, std::string message) { out.push_back({std::move(location), std::move(message)}); }

    void steps(const std::vector<Step>& list, const std::string& prefix) {
        for (size_t j = 0; j < list.size(); ++j) step(list[j], prefix + "[" + std::to_string(j) + "]");
    }

    void step(const Step& s, const std::string& at) {
        if (!one_of(s.type, {"http", "think", "loop", "if", "transaction", "parallel", "ws"}))
            add(at + ".type", "unknown type " + quoted(s.type));
        auto needs = [&](bool present, const char* key) {
            if (s.type == key && !present) add(at + "." + key, "required for type " + quoted(key));
        };
        needs(s.http.has_value(), "http");
        needs(s.think.has_value(), "think");
        needs(s.loop.has_value(), "loop");
        needs(s.if_.has_value(), "if");
        needs(s.ws.has_value(), "ws");
        if (s.type == "http" && s.http) http(*s.http, at + ".http");
        if (s.type == "ws" && s.ws) ws(*s.ws, at + ".ws");
        for (size_t k = 0; k < s.assertions.size(); ++k)
            if (!one_of(s.assertions[k].type,
                        {"status", "header", "bodyContains", "bodyRegex", "jsonpath", "responseTime", "size"}))
                add(at + ".assertions[" + std::to_string(k) + "].type", "unknown type " + quoted(s.assertions[k].type));
        for (size_t k = 0; k < s.extractors.size(); ++k) {
            const std::string e = at + ".extractors[" + std::to_string(k) + "]";
            if (!one_of(s.extractors[k].type, {"jsonpath", "regex", "header", "cookie"}))
                add(e + ".type", "unknown type " + quoted(s.extractors[k].type));
            if (blank(s.extractors[k].var)) add(e + ".var", "required");
        }
        steps(s.steps, at + ".steps");
        if (s.type == "if" && s.if_) steps(s.if_->else_steps, at + ".if.else");
    }

    void http(const HttpStep& h, const std::string& at) {
        if (blank(h.url)) add(at + ".url", "required");
        // A URL made from variables is known only when sent; a written one
        // that is no URL fails once here instead of on every send.
        else if (h.url.find("{{") == std::string::npos)
            if (auto why = engine::url_problem(h.url); !why.empty()) add(at + ".url", why);
        if (!h.body) return;
        if (h.body->type == "graphql" && blank(h.body->query)) add(at + ".body.query", "required for type \"graphql\"");
        if (h.body->type == "grpc") {
            if (blank(h.body->service)) add(at + ".body.service", "required for type \"grpc\"");
            if (blank(h.body->method)) add(at + ".body.method", "required for type \"grpc\"");
        }
    }

    // Values that cannot mean what was written: a negative duration never
    // ends, no users send nothing and report success, a rate beyond these
    // bounds puts a send's due time outside the clock's range.
    void load(const LoadProfile& l, const std::string& at) {
        for (auto [key, d] :
             {std::pair{"duration", &l.duration}, std::pair{"rampUp", &l.ramp_up}, std::pair{"rampDown", &l.ramp_down},
              std::pair{"stepDuration", &l.step_duration}, std::pair{"sloLatency", &l.slo_latency},
              std::pair{"spikeDuration", &l.spike_duration}, std::pair{"gracefulStop", &l.graceful_stop}})
            if (*d && (*d)->count() < 0) add(at + "." + key, "must not be negative");
        for (size_t i = 0; i < l.stages.size(); ++i) {
            const std::string st = at + ".stages[" + std::to_string(i) + "]";
            if (l.stages[i].duration.count() < 0) add(st + ".duration", "must not be negative");
            if (l.stages[i].users && *l.stages[i].users < 0) add(st + ".users", "must not be negative");
        }
        for (auto [key, v] : {std::pair{"users", &l.users}, std::pair{"maxVUs", &l.max_vus},
                              std::pair{"preAllocVUs", &l.pre_alloc_vus}, std::pair{"startUsers", &l.start_users},
                              std::pair{"step", &l.step}, std::pair{"spikeUsers", &l.spike_users}})
            if (*v && **v < 1) add(at + "." + key, "must be at least 1");
        if (l.rate && !rate_in_range(*l.rate))
            add(at + ".rate", "must be between 0.001 and 10000000 arrivals per second");
        if (l.max_rps && *l.max_rps != 0 && !rate_in_range(*l.max_rps))
            add(at + ".maxRPS", "must be 0 (no cap) or between 0.001 and 10000000 requests per second");
        if (l.fail_rate && !(std::isfinite(*l.fail_rate) && *l.fail_rate >= 0 && *l.fail_rate <= 1))
            add(at + ".failRate", "must be a fraction between 0 and 1");
    }
    static bool rate_in_range(double r) { return std::isfinite(r) && r >= 0.001 && r <= 1e7; }

    void ws(const WebSocket& w, const std::string& at) {
        if (!one_of(w.action, {"connect", "send", "expect", "close"}))
            add(at + ".action", "unknown action " + quoted(w.action));
        if (w.action == "connect" && blank(w.url)) add(at + ".url", "required for action \"connect\"");
        if (w.action == "send" && w.payload.empty()) add(at + ".payload", "required for action \"send\"");
        if (w.action == "expect" && blank(w.match)) add(at + ".match", "required for action \"expect\"");
    }
};

void targets(const std::vector<Step>& list, std::vector<std::string>& out) {
    for (const Step& s : list) {
        if (s.type == "http" && s.http && !blank(s.http->url)) out.push_back(s.http->url);
        targets(s.steps, out);
        if (s.if_) targets(s.if_->else_steps, out);
    }
}

}  // namespace

std::vector<Finding> check_plan(const Plan& p) {
    Checker c;
    if (p.plan_version != 1) c.add("planVersion", "unsupported version " + p.plan_version.dump() + ", want 1");
    if (blank(p.name)) c.add("name", "required");
    for (size_t i = 0; i < p.data_sources.size(); ++i) {
        const auto& d = p.data_sources[i];
        const std::string at = "dataSources[" + std::to_string(i) + "]";
        if (blank(d.name)) c.add(at + ".name", "required");
        if (blank(d.path)) c.add(at + ".path", "required");
        if (!one_of(d.format, {"csv", "json"})) c.add(at + ".format", "unknown format " + quoted(d.format));
        if (!one_of(d.share, {"all", "thread", "random", "once"}))
            c.add(at + ".share", "unknown share " + quoted(d.share));
    }
    if (p.groups.empty()) c.add("groups", "at least one thread group is required");
    for (size_t i = 0; i < p.groups.size(); ++i) {
        const auto& g = p.groups[i];
        const std::string at = "groups[" + std::to_string(i) + "]";
        if (blank(g.name)) c.add(at + ".name", "required");
        if (!one_of(g.load.kind, {"load", "stages", "arrival", "capacity", "spike", "soak"}))
            c.add(at + ".load.kind", "unknown kind " + quoted(g.load.kind));
        if (!g.on_error.empty() && !one_of(g.on_error, {"continue", "stopIteration", "stopVU", "stopTest"}))
            c.add(at + ".onError", "unknown value " + quoted(g.on_error));
        c.load(g.load, at + ".load");
        c.steps(g.steps, at + ".steps");
    }
    if (p.max_requests && *p.max_requests < 0) c.add("maxRequests", "must not be negative (absent = no limit)");
    if (p.max_duration && p.max_duration->count() < 0) c.add("maxDuration", "must not be negative");
    return std::move(c.out);
}

std::vector<std::string> plan_targets(const Plan& p) {
    std::vector<std::string> out;
    for (const auto& g : p.groups) targets(g.steps, out);
    return out;
}

}  // namespace brevane_meter::plan
