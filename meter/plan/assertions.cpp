#include "plan/assertions.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/compare.hpp"
#include "base/pattern.hpp"

namespace brevane_meter::plan {

using nlohmann::json;

struct Assertions::Check {
    std::string label;
    bool negate = false;
    std::function<bool(const Answer&, const Lookup&)> test;
};

namespace {

bool known_op(const std::string& op) { return op.empty() || base::is_comparison(op) || op == "contains"; }

// "200", "200-299" or "2xx"; false when it is none of them.
bool read_range(std::string item, std::pair<int, int>& out) {
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    int a = 0, b = 0;
    int used = 0;
    if (item.size() == 3 && item[0] >= '1' && item[0] <= '5' && (item[1] == 'x' || item[1] == 'X') &&
        (item[2] == 'x' || item[2] == 'X')) {
        out = {(item[0] - '0') * 100, (item[0] - '0') * 100 + 99};
        return true;
    }
    if (std::sscanf(item.c_str(), "%d-%d%n", &a, &b, &used) == 2 && used == static_cast<int>(item.size()) && a <= b) {
        out = {a, b};
        return true;
    }
    if (std::sscanf(item.c_str(), "%d%n", &a, &used) == 1 && used == static_cast<int>(item.size())) {
        out = {a, a};
        return true;
    }
    return false;
}

using Test = std::function<bool(const Answer&, const Lookup&)>;

std::expected<Test, std::string> one(const Assertion& a, bool& head, bool& body) {
    if (a.type == "status") {
        std::vector<int64_t> codes = a.status;
        std::pair<int, int> range{0, -1};
        if (!a.range.empty() && !read_range(a.range, range))
            return std::unexpected("invalid status range " + json(a.range).dump());
        if (codes.empty() && range.second < range.first) range = {200, 299};
        return [codes, range](const Answer& r, const Lookup&) {
            for (int64_t s : codes)
                if (r.view.status == s) return true;
            return r.view.status >= range.first && r.view.status <= range.second;
        };
    }
    if (a.type == "header") {
        if (httpfile::trim(a.header).empty()) return std::unexpected("a header assertion names no header");
        head = true;
        Template name(a.header), want(a.value);
        const bool any = a.value.empty();
        return [name, want, any](const Answer& r, const Lookup& vars) {
            auto v = r.header(name.render(vars));
            return v && (any || *v == want.render(vars));
        };
    }
    if (a.type == "bodyContains") {
        body = true;
        Template want(a.value);
        return [want](const Answer& r, const Lookup& vars) {
            return r.view.body.find(want.render(vars)) != std::string::npos;
        };
    }
    if (a.type == "bodyRegex") {
        body = true;
        auto re = base::compile_pattern(a.pattern);
        if (!re) return std::unexpected("invalid pattern " + json(a.pattern).dump() + ": " + re.error());
        return [re = *re](const Answer& r, const Lookup&) { return base::pattern_found(*re, r.view.body); };
    }
    if (a.type == "jsonpath") {
        if (!known_op(a.op)) return std::unexpected("unknown operator " + json(a.op).dump());
        body = true;
        const std::string path = a.path, op = a.op;
        Template want_t(a.value);
        const bool exists_only = a.op.empty() && a.value.empty();
        return [path, op, want_t, exists_only](const Answer& r, const Lookup& vars) {
            const json* doc = r.json_body();
            if (!doc) return false;
            const json* v = walk_json_path(*doc, path);
            if (!v) return false;
            if (exists_only) return true;
            const std::string want = want_t.render(vars);
            const std::string text = json_text(*v);
            if (op == "contains") return text.find(want) != std::string::npos;
            char* end = nullptr;
            const double w = std::strtod(want.c_str(), &end);
            if (v->is_number() && !want.empty() && *end == 0)
                return base::compare_numbers(v->get<double>(), op.empty() ? "==" : op, w);
            if (op.empty() || op == "==" || op == "=") return text == want;
            if (op == "!=") return text != want;
            return false;
        };
    }
    if (a.type == "responseTime") {
        const int64_t ns = a.max.value_or(std::chrono::nanoseconds(0)).count();
        return [ns](const Answer& r, const Lookup&) { return r.view.latency_ns <= ns; };
    }
    if (a.type == "size") {
        const int64_t max = a.max_bytes.value_or(0);
        return [max](const Answer& r, const Lookup&) { return r.view.bytes <= max; };
    }
    return std::unexpected("unknown type " + json(a.type).dump());
}

}  // namespace

std::expected<Assertions, std::string> Assertions::compile(const std::vector<Assertion>& list) {
    Assertions out;
    for (size_t k = 0; k < list.size(); ++k) {
        auto t = one(list[k], out.needs_head_, out.needs_body_);
        if (!t) return std::unexpected("assertions[" + std::to_string(k) + "]: " + t.error());
        auto c = std::make_shared<Check>();
        c->label = list[k].name.empty() ? list[k].type + " assertion" : list[k].name;
        c->negate = list[k].negate;
        c->test = std::move(*t);
        out.checks_.push_back(std::move(c));
    }
    return out;
}

std::optional<std::string> Assertions::failure(const Answer& a, const Lookup& vars) const {
    for (const auto& c : checks_)
        if (c->test(a, vars) == c->negate) return c->label;
    return std::nullopt;
}

std::expected<StatusSet, std::string> StatusSet::parse(const std::string& text) {
    StatusSet out;
    size_t start = 0;
    if (httpfile::trim(text).empty()) return out;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::pair<int, int> r;
        if (!read_range(text.substr(start, comma - start), r))
            return std::unexpected("invalid successStatus " + json(text).dump());
        out.ranges_.push_back(r);
        start = comma + 1;
    }
    return out;
}

bool StatusSet::contains(int status) const {
    if (ranges_.empty()) return status > 0 && status < 400;
    for (auto [a, b] : ranges_)
        if (status >= a && status <= b) return true;
    return false;
}

}  // namespace brevane_meter::plan
