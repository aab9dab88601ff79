// The progress of a slow step, for the terminal: a step that has run for a second shows
// "velsa: STEP: 40 %" through the message sink, rewritten as it advances and cleared at its
// end. Work on two cores may report to one step at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "text/messages.hpp"

namespace velsa {

class Progress {
 public:
  // A step of `total` units of work (any measure that grows evenly with the time taken);
  // `messages` null, or not showing progress: the step is silent.
  Progress(Messages* messages, std::string step, double total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `units` more done; from any thread.
  void add(double units);
  // The step goes on as STEP (a part of the work with a name of its own), its share unchanged.
  void rename(std::string step);

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuiet = std::chrono::seconds(1);         // shown after this
  static constexpr auto kEvery = std::chrono::milliseconds(200);  // redrawn at most this often

  Messages* messages_ = nullptr;  // null: silent
  std::string step_;
  double total_ = 0.0;
  std::atomic<double> done_{0.0};
  Clock::time_point start_, last_drawn_;
  int last_percent_ = -1;
  std::mutex drawing_;  // one thread draws at a time; the others do not wait
  bool drawn_ = false;
};

}  // namespace velsa
