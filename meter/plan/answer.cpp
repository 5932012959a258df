#include "plan/answer.hpp"

#include <strings.h>

#include <cstdlib>

namespace brevane_meter::plan {

using nlohmann::json;

namespace {

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls `fn(name, value)` for each header line; stops when it returns true.
template <typename Fn>
void each_header(const std::string& head, Fn fn) {
    size_t pos = 0;
    while (pos < head.size()) {
        size_t end = head.find('\n', pos);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + pos, end - pos);
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.starts_with("HTTP/")) continue;
        if (fn(trim_view(line.substr(0, colon)), trim_view(line.substr(colon + 1)))) return;
    }
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const json* Answer::json_body() const {
    if (!parsed_) {
        parsed_ = true;
        body_ = json::parse(view.body, nullptr, false);
    }
    return body_.is_discarded() ? nullptr : &body_;
}

std::optional<std::string> Answer::header(std::string_view name) const {
    std::optional<std::string> out;
    each_header(view.head, [&](std::string_view k, std::string_view v) {
        if (!same_name(k, name)) return false;
        out = std::string(v);
        return true;
    });
    return out;
}

std::optional<std::string> Answer::cookie(std::string_view name) const {
    std::optional<std::string> out;
    each_header(view.head, [&](std::string_view k, std::string_view v) {
        if (!same_name(k, "Set-Cookie")) return false;
        const std::string_view pair = v.substr(0, v.find(';'));
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || trim_view(pair.substr(0, eq)) != name) return false;
        std::string_view value = trim_view(pair.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        out = std::string(value);
        return true;
    });
    return out;
}

const json* walk_json_path(const json& root, std::string_view path) {
    const json* cur = &root;
    size_t i = path.starts_with("$") ? 1 : 0;
    auto key_step = [&](std::string_view key) {
        if (!cur->is_object()) return false;
        auto it = cur->find(std::string(key));
        if (it == cur->end()) return false;
        cur = &*it;
        return true;
    };
    if (i == 0 && !path.empty() && path[0] != '.' && path[0] != '[') {
        // A bare "a.b" reads as "$.a.b".
        size_t j = path.find_first_of(".[");
        if (!key_step(path.substr(0, j))) return nullptr;
        i = j == std::string_view::npos ? path.size() : j;
    }
    while (i < path.size()) {
        if (path[i] == '.') {
            size_t j = path.find_first_of(".[", i + 1);
            if (j == std::string_view::npos) j = path.size();
            if (!key_step(path.substr(i + 1, j - i - 1))) return nullptr;
            i = j;
        } else if (path[i] == '[') {
            const size_t j = path.find(']', i);
            if (j == std::string_view::npos) return nullptr;
            std::string_view idx = path.substr(i + 1, j - i - 1);
            if (idx.size() >= 2 && (idx.front() == '\'' || idx.front() == '"') && idx.back() == idx.front()) {
                if (!key_step(idx.substr(1, idx.size() - 2))) return nullptr;
            } else {
                const std::string n(idx);
                char* end = nullptr;
                const long k = std::strtol(n.c_str(), &end, 10);
                if (n.empty() || *end || !cur->is_array()) return nullptr;
                const long size = static_cast<long>(cur->size());
                const long at = k < 0 ? size + k : k;  // [-1] is the last element
                if (at < 0 || at >= size) return nullptr;
                cur = &(*cur)[static_cast<size_t>(at)];
            }
            i = j + 1;
        } else {
            return nullptr;
        }
    }
    return cur;
}

std::string json_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace brevane_meter::plan
