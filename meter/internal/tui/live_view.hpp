#pragma once
// Full-screen live view: a model updated by messages and drawn as one text.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/context.hpp"
#include "internal/metrics/snapshot.hpp"
#include "internal/term/term.hpp"

namespace brevane_meter::tui {

struct Config {
  term::Theme theme;
  std::function<metrics::Snapshot()> snap;
  std::string target, scenario;
  std::function<void()> stop_load;
  std::string dash_url;
};

class Model {
 public:
  explicit Model(Config cfg) : cfg_(std::move(cfg)) {}
  void tick() { snap_ = cfg_.snap(); }
  void finished() {
    finished_ = true;
    stopping_ = false;
    snap_ = cfg_.snap();
  }
  // True when the view should quit.
  bool key(const std::string& k);
  void line(const std::string& l);
  void resize(int w, int h) {
    width_ = w;
    height_ = h;
  }
  std::string view() const;
  bool is_finished() const { return finished_; }
  bool is_stopping() const { return stopping_; }
  size_t log_size() const { return log_.size(); }

 private:
  Config cfg_;
  metrics::Snapshot snap_{};
  std::deque<std::string> log_;
  int width_ = 80, height_ = 24;
  bool finished_ = false, stopping_ = false;
};

// Runs the view on the terminal until it quits; lines and the end of the run
// arrive from other threads.
class LiveView {
 public:
  explicit LiveView(Config cfg);
  void post_line(const std::string& l);
  void post_finished();
  void run(std::shared_ptr<base::Context> root);

 private:
  std::mutex mu_;
  Model model_;
  bool finished_posted_ = false;
};

}  // namespace brevane_meter::tui
