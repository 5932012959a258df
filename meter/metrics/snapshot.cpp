#include "snapshot.hpp"

namespace brevane_meter::metrics {

nlohmann::ordered_json to_json(const Snapshot& s) {
    using J = nlohmann::ordered_json;
    J j;
    j["elapsedSeconds"] = s.elapsed_seconds;
    j["total"] = s.total;
    j["success"] = s.success;
    j["failed"] = s.failed;
    j["timeouts"] = s.timeouts;
    j["bytes"] = s.bytes;
    j["inFlight"] = s.in_flight;
    j["activeUsers"] = s.active_users;
    j["rps"] = s.rps;
    j["successRate"] = s.success_rate;
    j["stage"] = s.stage;
    j["finished"] = s.finished;
    j["latency"] = J{{"min", s.latency.min}, {"mean", s.latency.mean}, {"p50", s.latency.p50}, {"p90", s.latency.p90},
                     {"p95", s.latency.p95}, {"p99", s.latency.p99},   {"max", s.latency.max}};
    J status = J::object();
    for (auto& [k, v] : s.status) status[k] = v;
    j["status"] = status;
    if (s.series.empty()) {
        j["series"] = nullptr;
    } else {
        J arr = J::array();
        for (auto& p : s.series)
            arr.push_back(
                J{{"t", p.t}, {"rps", p.rps}, {"errRps", p.err_rps}, {"p95", p.p95}, {"activeUsers", p.active_users}});
        j["series"] = arr;
    }
    if (s.capacity.empty()) {
        j["capacity"] = nullptr;
    } else {
        J arr = J::array();
        for (auto& p : s.capacity)
            arr.push_back(J{{"users", p.users}, {"rps", p.rps}, {"p99", p.p99}, {"probe", p.probe}});
        j["capacity"] = arr;
    }
    J resp = J::array();
    for (auto& g : s.responses)
        resp.push_back(J{{"status", g.status},
                         {"count", g.count},
                         {"bytes", g.bytes},
                         {"truncated", g.truncated},
                         {"binary", g.binary},
                         {"sample", g.sample}});
    j["responses"] = resp;
    j["responsesOther"] = s.responses_other;
    return j;
}

std::string dump_safe(const nlohmann::ordered_json& j, int indent) {
    const std::string raw = j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace brevane_meter::metrics
