#pragma once
#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "metrics/snapshot.hpp"

namespace brevane_meter::report {

struct KV {
    std::string k, v;
};

struct Input {
    std::string target, scenario;
    std::vector<KV> params;
    std::string verdict_summary;
    std::vector<KV> verdict_fields;
    metrics::Snapshot snapshot;
    std::chrono::system_clock::time_point generated_at;
};

std::expected<void, std::string> write_html(const std::string& path, const Input& in);
std::expected<void, std::string> write_json(const std::string& path, const metrics::Snapshot& s);
std::string render_html(const Input& in);

// The style sheet and rendering script shared by the live page and the report.
const std::string& style_sheet();
const std::string& app_script();

}  // namespace brevane_meter::report
