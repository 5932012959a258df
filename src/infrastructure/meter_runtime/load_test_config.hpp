#pragma once
// The run configuration the page hands to start_load_test, and the command
// line of brevane-meter it becomes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::meter_runtime {

using TextPair = std::pair<std::string, std::string>;

struct LoadTestConfig {
    std::string url;
    std::optional<std::string> method;
    std::vector<TextPair> headers;
    std::optional<std::string> body;
    std::optional<std::uint32_t> users;
    std::optional<std::uint64_t> requests;
    std::optional<std::uint64_t> duration_secs;
    std::optional<std::uint64_t> ramp_up_secs;
    std::optional<double> rate;
    std::optional<std::uint64_t> timeout_secs;
    bool insecure = false;
    bool http2 = false;
    bool auth = false;
    std::optional<std::string> scenario;
    std::optional<std::uint32_t> start_users;
    std::optional<std::uint32_t> step;
    std::optional<std::uint64_t> step_duration_secs;
    std::optional<double> fail_rate;
    std::optional<std::uint64_t> slo_latency_ms;
    std::optional<std::uint32_t> spike_users;
    std::optional<std::uint64_t> spike_duration_secs;
    bool verify = false;
    std::string out_path;
    std::optional<std::string> plan_json;
    std::optional<std::vector<TextPair>> plan_vars;

    bool plan_mode() const { return plan_json.has_value(); }
};

// By key from an object, or by position from an array in declared order.
std::expected<LoadTestConfig, std::string> read_load_test_config(const support::json::Json& v);

// The shortest decimal text that reads back to the same number, never in
// exponent form ("2.5", "100", "0.05").
std::string number_text(double v);

// The meter's arguments after the program name. `plan_path` is used in plan
// mode; `report_path` goes after "--out"; `server_url` is passed last when
// it is not empty.
std::vector<std::string> meter_arguments(const LoadTestConfig& c, const std::filesystem::path& plan_path,
                                         const std::string& report_path, const std::optional<std::string>& server_url);

}  // namespace brevane_lib::infrastructure::meter_runtime
