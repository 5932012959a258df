#include "plan.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/base/duration.hpp"

namespace brevane_meter::cmd {

using nlohmann::json;

std::expected<std::chrono::nanoseconds, std::string> plan_duration(const json& v) {
  if (v.is_null()) return std::chrono::nanoseconds(0);
  if (v.is_number()) return std::chrono::nanoseconds(static_cast<int64_t>(v.get<double>() * 1e6));
  if (!v.is_string()) return std::unexpected("invalid duration value: " + v.dump());
  std::string t = httpfile::trim(v.get<std::string>());
  if (t.empty() || t == "0") return std::chrono::nanoseconds(0);
  auto d = base::parse_duration(t);
  if (!d) return std::unexpected("invalid duration " + json(v.get<std::string>()).dump());
  return *d;
}

namespace {
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out += t[(val >> bits) & 0x3F];
      bits -= 6;
    }
  }
  if (bits > -6) out += t[((val << 8) >> (bits + 8)) & 0x3F];
  while (out.size() % 4) out += '=';
  return out;
}

std::string url_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

struct Walker {
  const httpfile::Vars& vars;
  std::vector<httpfile::Header> default_headers;
  std::string user_agent;
  bool brevane_auth = false;
  std::vector<httpfile::Request> out;

  std::string sub(const std::string& s) const { return httpfile::substitute(s, vars); }

  std::expected<void, std::string> steps(const json& list, int depth) {
    if (!list.is_array()) return {};
    if (depth > 16) return std::unexpected("plan: steps nested too deeply");
    for (auto& st : list) {
      if (!st.is_object()) return std::unexpected("plan: a step is not an object");
      if (st.value("enabled", true) == false) continue;
      const std::string type = st.value("type", "");
      if (type == "http") {
        if (auto r = http(st.value("http", json::object())); !r) return r;
        const json& h = st.contains("http") ? st["http"] : json::object();
        if (h.value("failOnAssertion", true)) {
          auto check = build_assertions(st.value("assertions", json::array()), vars);
          if (!check) return std::unexpected("plan: step " + json(st.value("name", out.back().url)).dump() + " " + check.error());
          out.back().check = std::move(*check);
        }
      } else if (type == "loop") {
        const auto loop = st.value("loop", json::object());
        int64_t count = loop.value("count", int64_t{1});
        if (loop.contains("while")) count = loop.value("maxIterations", int64_t{1});
        count = std::clamp<int64_t>(count, 0, 1000);
        for (int64_t i = 0; i < count; ++i)
          if (auto r = steps(st.value("steps", json::array()), depth + 1); !r) return r;
      } else if (type == "transaction" || type == "parallel" || type == "if") {
        if (auto r = steps(st.value("steps", json::array()), depth + 1); !r) return r;
      }
      // think and ws steps send no HTTP request
    }
    return {};
  }

  std::expected<void, std::string> http(const json& h) {
    httpfile::Request r;
    r.method = h.value("method", "GET");
    for (auto& c : r.method) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    r.url = sub(h.value("url", ""));
    if (httpfile::trim(r.url).empty()) return std::unexpected("plan: an http step has no URL");
    if (auto q = h.find("query"); q != h.end() && q->is_array()) {
      std::string qs;
      for (auto& p : *q) qs += (qs.empty() ? "" : "&") + url_encode(sub(p.value("name", ""))) + "=" + url_encode(sub(p.value("value", "")));
      if (!qs.empty()) r.url += (r.url.find('?') == std::string::npos ? "?" : "&") + qs;
    }
    r.headers = default_headers;
    if (!user_agent.empty()) r.headers.push_back({"User-Agent", user_agent});
    if (auto hs = h.find("headers"); hs != h.end() && hs->is_array())
      for (auto& p : *hs) r.headers.push_back({sub(p.value("name", "")), sub(p.value("value", ""))});
    if (auto b = h.find("body"); b != h.end() && b->is_object()) {
      const std::string type = b->value("type", "raw");
      if (type == "urlencoded") {
        std::string form;
        for (auto& p : b->value("fields", json::array()))
          form += (form.empty() ? "" : "&") + url_encode(sub(p.value("name", ""))) + "=" + url_encode(sub(p.value("value", "")));
        r.body = form;
        r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
      } else if (type == "graphql") {
        json g{{"query", sub(b->value("query", ""))}};
        if (b->contains("variables")) g["variables"] = (*b)["variables"];
        r.body = g.dump();
        r.headers.push_back({"Content-Type", "application/json"});
      } else {
        r.body = sub(b->value("content", ""));
        std::string ct = b->value("contentType", type == "json" ? "application/json" : "");
        if (!ct.empty()) r.headers.push_back({"Content-Type", ct});
      }
    }
    if (auto a = h.find("auth"); a != h.end() && a->is_object()) {
      const std::string type = a->value("type", "none");
      if (type == "bearer") r.headers.push_back({"Authorization", "Bearer " + sub(a->value("token", ""))});
      else if (type == "basic")
        r.headers.push_back({"Authorization", "Basic " + base64(sub(a->value("username", "")) + ":" + sub(a->value("password", "")))});
      else if (type == "brevane") brevane_auth = true, r.headers.push_back({"Authorization", kAccountTokenMarker});
    }
    out.push_back(std::move(r));
    return {};
  }
};
}  // namespace

std::expected<PlanRun, std::string> read_plan(const std::string& path, const httpfile::Vars& overrides) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("open " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  json p = json::parse(ss.str(), nullptr, false);
  if (p.is_discarded()) return std::unexpected("parsePlan: invalid JSON");
  if (!p.is_object()) return std::unexpected("parsePlan: expected an object at $");
  if (!p.contains("planVersion")) return std::unexpected("parsePlan: missing required field \"planVersion\"");
  if (p["planVersion"] != 1) return std::unexpected("plan: unsupported version " + p["planVersion"].dump() + ", want 1");
  auto groups = p.value("groups", json::array());
  if (!groups.is_array() || groups.empty() || !groups[0].is_object())
    return std::unexpected("plan: at least one thread group is required");
  const json& g = groups[0];
  if (!g.contains("load") || !g["load"].is_object()) return std::unexpected("parsePlan: expected an object at groups[0].load");

  httpfile::Vars vars;
  for (const json* src : std::initializer_list<const json*>{&p, &g})
    if (auto v = src->find("variables"); v != src->end() && v->is_object())
      for (auto& [k, val] : v->items()) vars[k] = val.is_string() ? val.get<std::string>() : val.dump();
  for (auto& [k, v] : overrides) vars[k] = v;

  PlanRun run;
  run.name = p.value("name", "");
  const json defaults = p.value("defaults", json::object());
  const json transport = g.value("transport", json::object());
  auto dur = [](const json& obj, const char* key) -> std::expected<std::chrono::nanoseconds, std::string> {
    return obj.contains(key) ? plan_duration(obj[key]) : std::chrono::nanoseconds(0);
  };
  try {
    run.insecure = transport.value("insecure", defaults.value("insecure", false));
    run.http2 = transport.value("http2", defaults.value("http2", false));
    for (const json* src : std::initializer_list<const json*>{&defaults, &transport})
      if (src->contains("timeout")) {
        auto t = plan_duration((*src)["timeout"]);
        if (!t) return std::unexpected("plan: " + t.error());
        run.timeout = *t;
      }
    Walker w{vars, {}, httpfile::substitute(defaults.value("userAgent", ""), vars)};
    for (auto& h : defaults.value("headers", json::array()))
      w.default_headers.push_back({w.sub(h.value("name", "")), w.sub(h.value("value", ""))});
    if (auto r = w.steps(g.value("steps", json::array()), 0); !r) return std::unexpected(r.error());
    if (w.out.empty()) return std::unexpected("plan: the first thread group has no http steps");
    run.steps = std::move(w.out);
    run.brevane_auth = w.brevane_auth;

    const json& load = g["load"];
    run.kind = load.value("kind", "load");
    run.users = load.value("users", int64_t{1});
    for (auto [key, dst] : {std::pair{"duration", &run.duration}, std::pair{"rampUp", &run.ramp_up},
                            std::pair{"stepDuration", &run.step_duration}, std::pair{"spikeDuration", &run.spike_duration},
                            std::pair{"sloLatency", &run.slo_latency}}) {
      if (!load.contains(key)) continue;
      auto d = dur(load, key);
      if (!d) return std::unexpected("plan: " + d.error());
      *dst = *d;
    }
    run.start_users = load.value("startUsers", int64_t{1});
    run.step = load.value("step", int64_t{1});
    run.fail_rate = load.value("failRate", 0.05);
    run.spike_users = load.value("spikeUsers", int64_t{10});
    run.rate = load.value("maxRPS", 0.0);
    if (run.kind == "stages") {
      // Stages run as one hold at the highest target for their summed length.
      run.users = 0;
      run.duration = {};
      for (auto& st : load.value("stages", json::array())) {
        run.users = std::max(run.users, st.value("users", int64_t{0}));
        auto d = dur(st, "duration");
        if (!d) return std::unexpected("plan: " + d.error());
        run.duration += *d;
      }
      run.kind = "load";
    } else if (run.kind == "arrival") {
      run.rate = load.value("rate", 1.0);
      run.users = load.value("maxVUs", int64_t{10});
      run.kind = "load";
    }
    auto th = read_thresholds(p.value("thresholds", json::array()));
    if (!th) return std::unexpected("plan: " + th.error());
    run.thresholds = std::move(*th);
    run.max_requests = p.value("maxRequests", int64_t{0});
    if (p.contains("maxDuration")) {
      auto d = plan_duration(p["maxDuration"]);
      if (!d) return std::unexpected("plan: " + d.error());
      run.max_duration = *d;
    }
  } catch (const json::exception& e) {
    return std::unexpected(std::string("plan: ") + e.what());
  }
  return run;
}

}  // namespace brevane_meter::cmd
