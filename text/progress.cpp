// Progress of a slow step.
#include "text/progress.hpp"

#include <algorithm>
#include <cmath>

namespace velsa {

// A sink that shows no progress is kept as null, so the null test in the methods below is all that
// silences a step.
Progress::Progress(Messages* messages, std::string step, double total)
    : messages_(messages != nullptr && messages->shows_progress() ? messages : nullptr),
      step_(std::move(step)),
      total_(total),
      start_(Clock::now()),
      last_drawn_(start_) {}

Progress::~Progress() {
  if (messages_ != nullptr && drawn_) messages_->end_progress();
}

void Progress::add(double units) {
  if (messages_ == nullptr) return;
  // fetch_add of an atomic double is C++20, but not every standard library has it yet.
  double done = done_.load(std::memory_order_relaxed);
  // A failed exchange reloads `done`, so after the loop it holds the total just before this call's
  // units.
  while (!done_.compare_exchange_weak(done, done + units, std::memory_order_relaxed)) {
  }
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuiet) return;
  std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
  // A thread that finds another one drawing leaves without waiting; its units are already counted.
  // `last_drawn_` is read only with the lock held.
  if (!lock.owns_lock() || now - last_drawn_ < kEvery) return;
  const double share = total_ > 0.0 ? std::clamp((done + units) / total_, 0.0, 1.0) : 0.0;
  const int percent = static_cast<int>(std::floor(100.0 * share));
  if (percent == last_percent_ && drawn_) return;
  messages_->progress(step_ + ": " + std::to_string(percent) + " %");
  last_percent_ = percent;
  last_drawn_ = now;
  drawn_ = true;
}

void Progress::rename(std::string step) {
  if (messages_ == nullptr) return;
  std::lock_guard<std::mutex> lock(drawing_);
  step_ = std::move(step);
  // No percentage equals -1, so the next redraw shows the new name even at an unchanged share.
  last_percent_ = -1;
}

}  // namespace velsa
