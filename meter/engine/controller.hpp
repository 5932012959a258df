#pragma once
// What a scenario may do to a running load.
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "metrics/aggregator.hpp"

namespace brevane_meter::engine {

class Controller {
  public:
    virtual ~Controller() = default;
    virtual int64_t active_users() const = 0;
    virtual void add_capacity_point(const metrics::CapacityPoint& p) = 0;
    // Closed once the request budget is spent.
    virtual std::shared_ptr<base::Context> done() const = 0;
    virtual int64_t elapsed_seconds() const = 0;
    virtual void set_stage(const std::string& s) = 0;
    virtual void set_target_users(int64_t n) = 0;
    virtual metrics::Snapshot snapshot() const = 0;
    virtual metrics::WindowResult window_stats(int64_t first_second) const = 0;
    // Users brought up so far, counting those that have ended; -1 when not known.
    virtual int64_t users_started() const { return -1; }
    // Users were asked for and the engine has not begun handing them out yet.
    // A scenario's timed phases count from when the load began, as the
    // figures do, so a slow start does not eat into a phase.
    virtual bool load_pending() const { return false; }
};

}  // namespace brevane_meter::engine
