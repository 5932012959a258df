#pragma once
// The virtual user of a plan run: each user walks its thread group's step
// tree on its own, with its own variables, and tells the engine what to do
// next (send, sleep, end).
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/data_source.hpp"
#include "engine/flow.hpp"
#include "httpfile/request.hpp"
#include "plan/model.hpp"

namespace brevane_meter::plan {

struct RunContext {                                      // shared by every user of a run; members are thread-safe
    httpfile::Vars overrides;                            // --var values; they win over plan and group variables
    std::string account_token;                           // for auth type "brevane" (empty: none)
    std::function<void(const std::string&)> log;         // one line, thread-safe
    std::function<void()> stop_test;                     // onError "stopTest" and data sources that stop the run
    std::vector<std::shared_ptr<data::Source>> sources;  // opened from plan.dataSources, same order
    std::string base_dir;                                // folder of the plan file
    bool insecure = false;                               // wss:// without certificate checks
};

// Asked before each new iteration of a user: how long to wait before it may
// start (0: go now). After a wait it is asked again, until it answers 0. It is
// called from every worker thread, so it must be thread-safe.
using IterationGate = std::function<std::chrono::nanoseconds(engine::FlowClock::time_point)>;

engine::FlowFactory group_flows(std::shared_ptr<const Plan> plan, size_t group, std::shared_ptr<RunContext> ctx,
                                IterationGate gate = {});

// What would keep a group's steps from running as written (a pattern that
// does not compile, an unreadable body file, a while condition that is not an
// expression), each as "<step location>: <problem>". A run may refuse to
// start on them; a run that goes on fails those steps and logs each once.
std::vector<std::string> runtime_problems(const Plan& plan, const std::string& base_dir = {});

}  // namespace brevane_meter::plan
