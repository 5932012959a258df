#include "plan_checks.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>

#include "cmd/brevane-meter/plan.hpp"

namespace brevane_meter::cmd {

using nlohmann::json;

namespace {

bool compare(double a, const std::string& op, double b) {
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  if (op == "==" || op == "=") return a == b;
  if (op == "!=") return a != b;
  return false;
}

bool known_op(const std::string& op) {
  return op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "=" || op == "!=";
}

// "$.a.b[0]" over a parsed body; nullptr when the path leads nowhere.
const json* walk_path(const json& root, const std::string& path) {
  const json* cur = &root;
  size_t i = path.rfind("$", 0) == 0 ? 1 : 0;
  while (i < path.size()) {
    if (path[i] == '.') {
      size_t j = path.find_first_of(".[", i + 1);
      std::string key = path.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
      if (!cur->is_object() || !cur->contains(key)) return nullptr;
      cur = &(*cur)[key];
      i = j == std::string::npos ? path.size() : j;
    } else if (path[i] == '[') {
      size_t j = path.find(']', i);
      if (j == std::string::npos) return nullptr;
      std::string idx = path.substr(i + 1, j - i - 1);
      if (idx.size() >= 2 && (idx.front() == '\'' || idx.front() == '"')) {
        std::string key = idx.substr(1, idx.size() - 2);
        if (!cur->is_object() || !cur->contains(key)) return nullptr;
        cur = &(*cur)[key];
      } else {
        char* end = nullptr;
        long n = std::strtol(idx.c_str(), &end, 10);
        if (idx.empty() || *end || !cur->is_array() || n < 0 || static_cast<size_t>(n) >= cur->size()) return nullptr;
        cur = &(*cur)[static_cast<size_t>(n)];
      }
      i = j + 1;
    } else {
      return nullptr;
    }
  }
  return cur;
}

std::string header_value(const std::string& head, const std::string& name) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? head.size() : end + 1;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (strcasecmp(httpfile::trim(line.substr(0, colon)).c_str(), name.c_str()) == 0)
      return httpfile::trim(line.substr(colon + 1));
  }
  return {};
}
bool has_header(const std::string& head, const std::string& name) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? head.size() : end + 1;
    auto colon = line.find(':');
    if (colon != std::string::npos && strcasecmp(httpfile::trim(line.substr(0, colon)).c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

using Check = std::function<bool(const httpfile::ResponseView&)>;

std::expected<Check, std::string> one(const json& a, const httpfile::Vars& vars) {
  auto sub = [&](const char* key) { return httpfile::substitute(a.value(key, ""), vars); };
  const std::string type = a.value("type", "");
  Check c;
  if (type == "status") {
    std::vector<int> codes;
    for (auto& s : a.value("status", json::array()))
      if (s.is_number_integer()) codes.push_back(s.get<int>());
    int lo = 0, hi = -1;
    if (auto r = a.value("range", ""); !r.empty() && std::sscanf(r.c_str(), "%d-%d", &lo, &hi) != 2)
      return std::unexpected("invalid status range " + json(r).dump());
    if (codes.empty() && hi < lo) lo = 200, hi = 299;
    c = [codes, lo, hi](const httpfile::ResponseView& r) {
      for (int s : codes)
        if (r.status == s) return true;
      return r.status >= lo && r.status <= hi;
    };
  } else if (type == "header") {
    std::string name = sub("header"), want = sub("value");
    if (httpfile::trim(name).empty()) return std::unexpected("a header assertion names no header");
    c = [name, want](const httpfile::ResponseView& r) {
      return want.empty() ? has_header(r.head, name) : header_value(r.head, name) == want;
    };
  } else if (type == "bodyContains") {
    std::string want = sub("value");
    c = [want](const httpfile::ResponseView& r) { return r.body.find(want) != std::string::npos; };
  } else if (type == "bodyRegex") {
    std::shared_ptr<const std::regex> re;
    try {
      re = std::make_shared<const std::regex>(a.value("pattern", ""), std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return std::unexpected("invalid pattern " + json(a.value("pattern", "")).dump() + ": " + e.what());
    }
    c = [re](const httpfile::ResponseView& r) { return std::regex_search(r.body, *re); };
  } else if (type == "jsonpath") {
    std::string path = a.value("path", ""), op = a.value("op", ""), want = sub("value");
    if (!op.empty() && !known_op(op) && op != "contains") return std::unexpected("unknown operator " + json(op).dump());
    c = [path, op, want](const httpfile::ResponseView& r) {
      json body = json::parse(r.body, nullptr, false);
      if (body.is_discarded()) return false;
      const json* v = walk_path(body, path);
      if (!v) return false;
      if (op.empty() && want.empty()) return true;  // only that the value exists
      const std::string text = v->is_string() ? v->get<std::string>() : v->dump();
      if (op == "contains") return text.find(want) != std::string::npos;
      char* end = nullptr;
      const double w = std::strtod(want.c_str(), &end);
      if (v->is_number() && !want.empty() && *end == 0) return compare(v->get<double>(), op.empty() ? "==" : op, w);
      if (op.empty() || op == "==" || op == "=") return text == want;
      if (op == "!=") return text != want;
      return false;
    };
  } else if (type == "responseTime") {
    auto max = plan_duration(a.contains("max") ? a["max"] : json());
    if (!max) return std::unexpected(max.error());
    c = [ns = max->count()](const httpfile::ResponseView& r) { return r.latency_ns <= ns; };
  } else if (type == "size") {
    const int64_t max = a.value("maxBytes", int64_t{0});
    c = [max](const httpfile::ResponseView& r) { return r.bytes <= max; };
  } else {
    return std::unexpected("unknown type " + json(type).dump());
  }
  if (a.value("not", false)) return [c](const httpfile::ResponseView& r) { return !c(r); };
  return c;
}

}  // namespace

std::expected<Check, std::string> build_assertions(const json& list, const httpfile::Vars& vars) {
  if (!list.is_array() || list.empty()) return Check{};
  std::vector<Check> all;
  for (size_t k = 0; k < list.size(); ++k) {
    if (!list[k].is_object()) return std::unexpected("assertions[" + std::to_string(k) + "]: expected an object");
    auto c = one(list[k], vars);
    if (!c) return std::unexpected("assertions[" + std::to_string(k) + "]: " + c.error());
    all.push_back(std::move(*c));
  }
  return [all = std::move(all)](const httpfile::ResponseView& r) {
    for (auto& c : all)
      if (!c(r)) return false;
    return true;
  };
}

}  // namespace brevane_meter::cmd
