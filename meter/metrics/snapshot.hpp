#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_meter::metrics {

struct LatencyStats {
    double min = 0, mean = 0, p50 = 0, p90 = 0, p95 = 0, p99 = 0, max = 0;
};
struct SeriesPoint {
    int64_t t = 0;
    double rps = 0, err_rps = 0, p95 = 0;
    int64_t active_users = 0;
};
struct CapacityPoint {
    int64_t users = 0;
    double rps = 0, p99 = 0;
    bool probe = false;
};
struct ResponseGroup {
    int64_t status = 0, count = 0, bytes = 0;
    bool truncated = false, binary = false;
    std::string sample;
};

struct Snapshot {
    double elapsed_seconds = 0;
    int64_t total = 0, success = 0, failed = 0, timeouts = 0, bytes = 0, in_flight = 0, active_users = 0;
    double rps = 0, success_rate = 0;
    std::string stage;
    bool finished = false;
    LatencyStats latency;
    std::map<std::string, int64_t> status;  // ascending text order of the codes
    std::vector<SeriesPoint> series;        // empty -> null
    std::vector<CapacityPoint> capacity;    // empty -> null
    std::vector<ResponseGroup> responses;
    int64_t responses_other = 0;
};

// The wire form: keys in the fixed order the desktop program and pages read.
nlohmann::ordered_json to_json(const Snapshot& s);

// JSON text that is safe inside a script element and never holds invalid UTF-8.
std::string dump_safe(const nlohmann::ordered_json& j, int indent = -1);

bool valid_utf8(const std::string& s);

}  // namespace brevane_meter::metrics
