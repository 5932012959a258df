#pragma once
// A run of the meter from the values of its command line (run.cpp). The
// command line itself, its flags, help and version, is main.cpp's.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.hpp"

namespace brevane_meter::cmd {

// The command line's values, with their defaults.
struct Flags {
    std::string file, method = "GET";
    std::vector<std::string> headers;
    std::string body;
    std::vector<std::string> vars;
    int users = 10;
    int64_t requests = 0;
    std::string duration = "0", ramp_up = "0";
    double rate = 0;
    std::string timeout = "30s";
    bool insecure = false, http2 = false, auth = false;
    std::string scenario = "load";
    int start_users = 10, step = 10;
    std::string step_duration = "15s";
    double fail_rate = 0.02;
    std::string slo_latency = "0";
    int spike_users = 100;
    std::string spike_duration = "15s";
    bool web = false;
    std::string dashboard = ":8090";
    bool no_dashboard = false, open = true, plain = false;
    std::string out = "report.html", json_out;
    // machine interface
    std::string events, plan, server;
    bool verify = false;
    std::string engine = "auto";
    std::vector<std::string> positional;
};

// Everything the run prints goes through here, one whole line at a time.
class Out {
  public:
    explicit Out(bool events) : events_(events) {}
    bool events() const { return events_; }
    void text(const std::string& s);
    void err(const std::string& s);
    // An event line (with --events ndjson only): "ev" first, then the payload's fields.
    void event(const std::string& ev);
    void event(const std::string& ev, const nlohmann::ordered_json& payload);
    // The error the program ends with, as an event and on standard error;
    // with sign_in, how to sign in.
    void failure(const std::string& message, bool sign_in);

  private:
    bool events_;
    std::mutex mu_;
};

// Runs the load the flags describe; exit_code is what the program returns
// when the run itself went through.
std::expected<void, std::string> run_meter(std::shared_ptr<base::Context> root, Flags& f, Out& out, int& exit_code);

}  // namespace brevane_meter::cmd
