#include "script/headers.hpp"

namespace brevane_meter::script {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view lowered, std::string_view any) {
    if (lowered.size() != any.size()) return false;
    for (std::size_t i = 0; i < any.size(); ++i)
        if (lowered[i] != lower(any[i])) return false;
    return true;
}

}  // namespace

void parse_head(std::string_view head, HeaderList& out) {
    out.clear();
    std::string* last = nullptr;
    while (!head.empty()) {
        auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.starts_with("HTTP/")) {
            out.clear();  // an interim answer's head gives way to the next one
            last = nullptr;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            auto more = trim(line);
            if (last && !more.empty()) {
                if (!last->empty()) last->push_back(' ');
                last->append(more);
            }
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            last = nullptr;
            continue;
        }
        auto name = trim(line.substr(0, colon));
        auto value = trim(line.substr(colon + 1));
        if (name.empty()) {
            last = nullptr;
            continue;
        }
        last = nullptr;
        for (auto& [n, v] : out)
            if (same_name(n, name)) {
                v.append(", ").append(value);
                last = &v;
                break;
            }
        if (!last) {
            std::string lowered(name);
            for (auto& c : lowered) c = lower(c);
            out.emplace_back(std::move(lowered), std::string(value));
            last = &out.back().second;
        }
    }
}

const std::string* find_header(const HeaderList& list, std::string_view name) {
    for (auto& [n, v] : list)
        if (same_name(n, name)) return &v;
    return nullptr;
}

}  // namespace brevane_meter::script
